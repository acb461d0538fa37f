# Public headers live at the paths applications include them by: <KRV/engine.h>, <KRV/Widgets/Label.h>,
# <KRV/Widgets/GraphPlotter/GraphPlotter.h>. They are installed there, and the build tree offers the same
# paths through forwarding headers under KRV_BUILD_INCLUDE_DIR, so the kit's own tests and examples include
# them the way an application does. Headers not listed stay private to the kit.
set(KRV_BUILD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

# krv_public_headers(<folder under the include root> <header>...): headers of the current source folder, each
# with its path below it (GraphPlotter/DataSet.h goes to <folder>/GraphPlotter/DataSet.h).
function(krv_public_headers subdir)
    foreach(header ${ARGN})
        set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
        if(NOT EXISTS ${source})
            message(FATAL_ERROR "KRV: public header ${source} does not exist")
        endif()
        # Rewritten only when it changes, so a new configure does not rebuild the kit.
        file(CONFIGURE OUTPUT ${KRV_BUILD_INCLUDE_DIR}/${subdir}/${header}
             CONTENT "// Build-tree path of the installed header ${subdir}/${header}.\n#include \"${source}\"\n")
        get_filename_component(folder ${subdir}/${header} DIRECTORY)
        install(FILES ${source} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
    endforeach()
endfunction()
