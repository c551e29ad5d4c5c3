# Runs at install time on Windows, after windeployqt (cmake/PackagingWindows.cmake
# sets the KVIRL_* variables). Copies into the bin folder every DLL that the
# program, the Qt DLLs and the deployed Qt plugins import and that Windows
# itself does not provide: the search goes through their import tables,
# recursively, so a library's own libraries come along.

set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(bin_dir "${prefix}/${KVIRL_DEPLOY_BIN_DIR}")
file(GLOB_RECURSE plugins "${prefix}/plugins/*.dll")

file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${bin_dir}/${KVIRL_DEPLOY_EXECUTABLE}"
    MODULES ${plugins}
    # What is installed already comes first, then where the libraries were
    # built or installed from.
    DIRECTORIES "${bin_dir}" ${KVIRL_LIBRARY_DIRS}
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    # The API sets are names, not files (names arrive lower-cased); the rest
    # of Windows is in its own folder on every machine.
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    POST_EXCLUDE_REGEXES "^[A-Za-z]:[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]"
)

# Paths compare without case, as Windows names them.
file(REAL_PATH "${bin_dir}" installed)
string(TOLOWER "${installed}" installed)
foreach(library IN LISTS resolved)
    get_filename_component(folder "${library}" DIRECTORY)
    file(REAL_PATH "${folder}" folder)
    string(TOLOWER "${folder}" folder)
    # What is there already (windeployqt's Qt DLLs, the runtime) stays.
    if(NOT folder STREQUAL installed)
        file(INSTALL "${library}" DESTINATION "${bin_dir}" TYPE SHARED_LIBRARY)
    endif()
endforeach()

# A name that is neither beside the program, nor in Windows, nor where the
# libraries came from: the installed program would not start, or would lack a
# plugin. Said loudly; the import tables may also name libraries that are
# only loaded on demand, so it is left to the reader to judge.
if(unresolved)
    message(WARNING "Libraries not found for the install folder: ${unresolved}")
endif()
