# The date of this version's release, shown by software centres and in the changelog.
set(ZV_RELEASE_DATE 2026-12-12)
set(ZV_RELEASE_DATE_RFC2822 "Sat, 12 Dec 2026 12:00:00 +0000")
string(REPLACE "-" "" ZV_RELEASE_STAMP "${ZV_RELEASE_DATE}")
string(APPEND ZV_RELEASE_STAMP 1200)
