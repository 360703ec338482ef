#pragma once
// The standard error report: every entry point from the event loop (handlers,
// timers, watcher callbacks) runs under guarded(), so an escaping exception is
// shown in a message box titled "Zuvanto Configurator" and the program carries on.
// No exception ever unwinds through Qt's own frames.

#include <QString>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

// An error the program raises itself; the text is shown to the user as it is.
class ZvError : public std::runtime_error {
 public:
  explicit ZvError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// The report's text: a full stop is added unless the text ends in "." or in a
// character whose code lies below that of the full stop.
QString errorReportText(const QString &message);

// Shows the report (or hands it to the presenter that tests install).
void showErrorReport(const QString &message);
using ErrorPresenter = std::function<void(const QString &reportText)>;
ErrorPresenter setErrorPresenter(ErrorPresenter presenter);  // returns the previous one
// The presenter used while none is set above: the user interface's message box
// (ui/errordialog.h). Without either, the report goes to the log.
void setStandardErrorPresenter(ErrorPresenter presenter);

// Runs f and turns any exception escaping it into the error report.
void runGuarded(const std::function<void()> &f);

namespace guarded_detail {
// Calls f with the longest leading part of the arguments it accepts, as Qt does
// for slots that take fewer arguments than the signal carries.
template <class F, class Tuple, std::size_t... I>
void callPrefix(F &f, Tuple &args, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  if constexpr (std::is_invocable_v<F &, std::tuple_element_t<I, Tuple>...>)
    f(std::get<I>(args)...);
  else if constexpr (n > 0)
    callPrefix(f, args, std::make_index_sequence<n - 1>());
  else
    static_assert(n > 0, "handler cannot be called with the signal's arguments");
}
}  // namespace guarded_detail

// Wraps a handler so that it can be connected to a Qt signal safely.
template <class F>
auto guarded(F f) {
  return [f = std::move(f)](auto &&...args) mutable {
    runGuarded([&] {
      auto tuple = std::forward_as_tuple(args...);
      guarded_detail::callPrefix(f, tuple, std::make_index_sequence<sizeof...(args)>());
    });
  };
}
