// Fuzz target of the reading of the update server's HTTP answers.
//
// Input: the first byte picks the size of the pieces the answer arrives in (1 to 64
// bytes), the rest is what the server sends before it closes the connection.
//
// Promises: the outcome does not depend on how the bytes are split; a body framed by
// length is exactly the bytes the server sent for it; no byte is made up; a final
// answer is never an interim one; an error is told exactly when the answer failed.
#include <QByteArray>
#include <cstdint>

#include "tests/fuzz/fuzzcheck.h"
#include "tests/webupdate/responsefeed.h"

namespace {

using State = HttpResponseReader::State;

void checkOutcome(QByteArrayView input, const ResponseOutcome &r) {
  check(r.state == State::Done || r.state == State::Failed);  // the connection ended
  check(!r.stuck);
  check(r.error.isEmpty() == (r.state == State::Done));
  check(r.bodyBytesRead == r.body.size());
  check(r.body.size() <= input.size());
  if (r.state != State::Done) return;
  check(r.status >= 200 && r.status <= 999);
  check(r.used <= input.size());
  if (r.contentLength >= 0) {
    check(r.body.size() == r.contentLength);
    check(input.first(r.used).endsWith(r.body));
  } else {
    // Chunked or to the end: never more body than bytes taken.
    check(r.body.size() <= r.used);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const qsizetype pieceSize = 1 + data[0] % 64;
  const QByteArrayView input(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
  const ResponseOutcome whole = feedResponse(input, input.size() + 1, true);
  checkOutcome(input, whole);
  check(feedResponse(input, pieceSize, true) == whole);
  check(feedResponse(input, 1, true) == whole);
  return 0;
}
