find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Xml Concurrent SerialPort Test)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTOUIC ON)
set(CMAKE_AUTORCC ON)

find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec libavformat libavutil libswscale libswresample)
pkg_check_modules(MAGICKPP REQUIRED IMPORTED_TARGET Magick++)
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(GROK REQUIRED IMPORTED_TARGET libgrokj2k)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
