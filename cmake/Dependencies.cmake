# Every external library the project uses, found once. The Debian package names that
# provide them are listed in scripts/packages-run.txt (GoogleTest: packages-test.txt).
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(fmt REQUIRED)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()
find_package(mongoc-1.0 REQUIRED)
find_package(bson-1.0 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The server's allocator; the sanitizers bring their own, and the fuzz tree builds no server.
if(NOT SANITIZE AND NOT FUZZ)
  find_package(mimalloc 2.0 REQUIRED)
endif()
include(GoogleTest)
