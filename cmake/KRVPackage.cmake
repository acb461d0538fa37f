# What another project finds once the kit is installed: the CMake package KRV (targets KRV::Engine and
# KRV::Widgets) and the pkg-config file KRVEngine.pc. Both locate the kit relative to where they were
# installed, so a staged (DESTDIR) or moved installation works as well.
include(CMakePackageConfigHelpers)

set(KRV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KRV)

install(EXPORT KRVTargets NAMESPACE KRV:: DESTINATION ${KRV_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KRVConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KRVConfig.cmake INSTALL_DESTINATION ${KRV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KRVConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KRVConfig.cmake ${PROJECT_BINARY_DIR}/KRVConfigVersion.cmake
    DESTINATION ${KRV_CMAKE_DIR})

set(KRV_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KRV_PKGCONFIG_TO_PREFIX /${KRV_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" KRV_PKGCONFIG_TO_PREFIX "${KRV_PKGCONFIG_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/KRVEngine.pc.in ${PROJECT_BINARY_DIR}/KRVEngine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/KRVEngine.pc DESTINATION ${KRV_PKGCONFIG_DIR})
