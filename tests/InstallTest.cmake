# Installs the build as a user would and checks where everything lands; run by ctest:
#   cmake -DBUILD=... -DWORK=... -DHOST=... -DMODE=install|package -P InstallTest.cmake
# install: cmake --install with prefix /usr into a temporary DESTDIR.
# package: cpack -G DEB, then the package's contents and its Depends.

cmake_minimum_required(VERSION 3.16)

function(fail)
    string(JOIN "" text ${ARGN})
    message(FATAL_ERROR "${text}")
endfunction()

function(run outputVariable)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        string(JOIN " " command ${ARGN})
        fail("${command} failed (${status}):\n${out}${err}")
    endif()
    set(${outputVariable} "${out}" PARENT_SCOPE)
endfunction()

# Where Debian keeps this machine's libraries, asked of dpkg rather than of CMake.
run(multiarch dpkg-architecture -qDEB_HOST_MULTIARCH)
string(STRIP "${multiarch}" multiarch)
set(plugin "usr/lib/${multiarch}/psemu/libcdrTarko.so")
set(expected "${plugin}" usr/bin/cdrtarko usr/share/doc/tarkocdr/README.md
    usr/share/doc/tarkocdr/LICENSE)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

if(MODE STREQUAL "install")
    run(out ${CMAKE_COMMAND} -E env DESTDIR=${WORK}/root
        ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr)
    set(root "${WORK}/root")
    foreach(path IN LISTS expected)
        if(NOT EXISTS "${root}/${path}")
            fail("${path} is not installed; the install wrote:\n${out}")
        endif()
    endforeach()
    # What was installed works on its own: the tool runs, and a host loads the plugin.
    run(version "${root}/usr/bin/cdrtarko" --version)
    if(NOT version MATCHES "^cdrtarko \\(TarkoCDR\\) [0-9]+\\.[0-9]+\\.[0-9]+\n$")
        fail("cdrtarko --version printed: ${version}")
    endif()
    run(id ${CMAKE_COMMAND} -E env TARKOCDR_NO_GUI=1 TARKOCDR_SETTINGS=${WORK}/settings
        "${HOST}" "${root}/${plugin}" id)
    if(NOT id MATCHES "id type 1 name \"TarkoCDR Image Driver\"")
        fail("the installed plugin answered: ${id}")
    endif()
elseif(MODE STREQUAL "package")
    run(out cpack -G DEB --config ${BUILD}/CPackConfig.cmake -B ${WORK})
    file(GLOB packages "${WORK}/tarkocdr_*.deb")
    list(LENGTH packages count)
    if(NOT count EQUAL 1)
        fail("cpack made ${count} tarkocdr_*.deb packages:\n${out}")
    endif()
    run(contents dpkg-deb -c ${packages})
    foreach(path IN LISTS expected)
        if(NOT contents MATCHES " \\./${path}\n")
            fail("${path} is not in the package:\n${contents}")
        endif()
    endforeach()
    run(depends dpkg-deb -f ${packages} Depends)
    string(STRIP "${depends}" depends)
    # "libc6 (>= 2.34), libx11-6" as the list of package names.
    string(REGEX REPLACE " *\\([^)]*\\)" "" dependedOn "${depends}")
    string(REPLACE ", " ";" dependedOn "${dependedOn}")
    # Every library the plugin and the tool link belongs to a package that Depends names.
    foreach(binary "${BUILD}/libcdrTarko.so" "${BUILD}/cdrtarko")
        run(dynamic readelf -d "${binary}")
        string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
        foreach(entry IN LISTS needed)
            string(REGEX REPLACE "Shared library: \\[(.+)\\]" "\\1" soname "${entry}")
            run(owner dpkg -S "*/${multiarch}/${soname}")
            string(REGEX REPLACE "[:,].*" "" owner "${owner}")
            if(NOT owner IN_LIST dependedOn)
                fail("${soname} comes from ${owner}, which Depends does not name: ${depends}")
            endif()
        endforeach()
    endforeach()
else()
    fail("MODE must be install or package")
endif()
