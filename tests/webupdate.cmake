# Web update: version file, time stamps, downloads against the local HTTPS release
# server (scripts/release-server, run with python3), installer verification.
zv_add_test(tst_versionfile SOURCES webupdate/tst_versionfile.cpp LIBS zv_webupdate)
zv_add_test(tst_timestamp SOURCES webupdate/tst_timestamp.cpp LIBS zv_webupdate)
zv_add_test(tst_downloader SOURCES webupdate/tst_downloader.cpp LIBS zv_webupdate)
zv_add_test(tst_updatecheck SOURCES webupdate/tst_updatecheck.cpp LIBS zv_webupdate)
