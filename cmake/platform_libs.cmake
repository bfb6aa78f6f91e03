# What the platform backends link against.
if(WIN32)
  # zlib from libz-mingw-w64-dev, linked statically.
  find_library(KORVANTA_ZLIB NAMES libz.a z REQUIRED)
  # No winhttp: service/winhttp_api.h binds it at run time from the system
  # folder, and without its import library a direct call cannot link.
  target_link_libraries(korvanta_service PUBLIC ${KORVANTA_ZLIB} crypt32)
  target_link_libraries(korvanta_system PUBLIC advapi32 shell32)
  target_link_libraries(korvanta_archive PUBLIC ${KORVANTA_ZLIB})
else()
  find_package(ZLIB REQUIRED)
  find_package(CURL REQUIRED)
  target_link_libraries(korvanta_service PUBLIC ZLIB::ZLIB CURL::libcurl)
  target_link_libraries(korvanta_archive PUBLIC ZLIB::ZLIB)
endif()
