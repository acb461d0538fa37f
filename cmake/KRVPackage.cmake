# What another project finds once the kit is installed: the CMake package KRV (targets KRV::Engine and
# KRV::Widgets) and the pkg-config files KRVEngine.pc and KRVWidgets.pc. Both locate the kit relative to where
# they were installed, so a staged (DESTDIR) or moved installation works as well.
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
# Each names the pkg-config modules a build through pkg-config alone needs: KRVWidgets those its public
# headers include (Qt) and the engine; KRVEngine, whose headers include no other library, those its shared
# library links (Requires.private, for a static link or a check of the link line).
set(KRV_PKGCONFIG_MODULES KRVEngine)
if(TARGET KRVWidgets)
    list(APPEND KRV_PKGCONFIG_MODULES KRVWidgets)
endif()
foreach(module ${KRV_PKGCONFIG_MODULES})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${module}.pc.in ${PROJECT_BINARY_DIR}/${module}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${module}.pc DESTINATION ${KRV_PKGCONFIG_DIR})
endforeach()
