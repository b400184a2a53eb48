# Third-party libraries, all from Debian packages installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Threads REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# SHA-256: the toolkit's session bus library already maps libgcrypt into every process of ours.
pkg_check_modules(LIBGCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
# The desktop application's libraries only; the core never links Qt.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg)
