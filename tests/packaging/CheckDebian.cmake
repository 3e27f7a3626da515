# cmake -DBUILD_DIR=<build> -DCPACK=<cpack> -DVERSION=<x.y.z> -DLIBDIR=lib/<multiarch> -P CheckDebian.cmake
# Builds the Debian packages with CPack and checks them as a host's machine
# would take them: the fields and dependencies (dpkg-deb -I), the files
# (dpkg-deb -c), Debian's policy as lintian reads it, then an install of both
# into an empty root with dpkg, where the pkg-config files and the libraries'
# own dependencies must resolve, and an upgrade over stand-ins of the 0.1.0
# packages, whose run-time one had another name. The libraries go stripped, into Debian's
# multiarch folder; the shared ones' debug information is in the
# debug-symbols package libtavrinverify0-dbgsym, found by build id.
# The run-time package is named after the core's SONAME, as Debian names
# library packages.
set(runtime libtavrinverify0)
set(out ${BUILD_DIR}/deb)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} -G DEB -B ${out} --config ${BUILD_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${BUILD_DIR} OUTPUT_VARIABLE cpack_output ERROR_VARIABLE cpack_output RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "cpack failed:\n${cpack_output}")
endif()
file(GLOB runtime_deb ${out}/${runtime}_${VERSION}_*.deb)
file(GLOB dev_deb ${out}/libtavrinverify-dev_${VERSION}_*.deb)
file(GLOB dbgsym_deb ${out}/${runtime}-dbgsym_${VERSION}_*.ddeb)
if(NOT runtime_deb OR NOT dev_deb OR NOT dbgsym_deb)
  file(GLOB made ${out}/*.*deb)
  message(FATAL_ERROR "expected ${runtime}, libtavrinverify-dev and ${runtime}-dbgsym ${VERSION}, cpack made: ${made}")
endif()

set(problems "")
function(expect_match text regex what)
  if(NOT text MATCHES "${regex}")
    set(problems ${problems} "${what}" PARENT_SCOPE)
  endif()
endfunction()
function(expect_no_match text regex what)
  if(text MATCHES "${regex}")
    set(problems ${problems} "${what}" PARENT_SCOPE)
  endif()
endfunction()

function(read_deb deb field_out files_out depends_out)
  execute_process(COMMAND dpkg-deb -I ${deb} OUTPUT_VARIABLE info COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb -f ${deb} Depends OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(${field_out} "${info}" PARENT_SCOPE)
  set(${files_out} "${files}" PARENT_SCOPE)
  set(${depends_out} "${depends}" PARENT_SCOPE)
endfunction()

# The shared libraries: each with its SONAME link, nothing for development,
# and the run-time packages of what the libraries link.
read_deb(${runtime_deb} info files depends)
message(STATUS "${runtime} Depends: ${depends}")
foreach(library tavrinverify tavrinverify_linux tavrinverify_sim tavrinverify_gtk)
  expect_match("${files}" "./usr/${LIBDIR}/lib${library}\\.so\\.${VERSION}\n"
    "${runtime} lacks lib${library}.so.${VERSION}")
  expect_match("${files}" "./usr/${LIBDIR}/lib${library}\\.so\\.0 -> lib${library}\\.so\\.${VERSION}"
    "${runtime} lacks the SONAME link of lib${library}")
endforeach()
expect_match("${files}" "\\./usr/share/polkit-1/actions/com\\.tavrin\\.verify\\.device-owner\\.policy\n"
  "${runtime} lacks the device-owner prompt's polkit action")
# The bridge's web-process extension, beside the libraries (a module, not a
# development link).
set(extension "usr/${LIBDIR}/tavrinverify/web-process-extensions/tavrin-bridge.so")
string(REPLACE "." "\\." extension_pattern "${extension}")
expect_match("${files}" "\\./${extension_pattern}\n" "${runtime} lacks the bridge's extension /${extension}")
string(REGEX REPLACE "[^\n]*${extension_pattern}\n" "" files_but_extension "${files}")
expect_no_match("${files_but_extension}" "/include/|\\.a\n|\\.so\n|\\.so -> |pkgconfig|cmake"
  "${runtime} holds development files")
foreach(dependency libc6 libstdc\\+\\+6 libssl3 libboost-json1\\.81\\.0 libboost-url1\\.81\\.0 libcurl4
    libglib2\\.0-0 libpsl5 libcbor0\\.8 libgeoclue-2-0 libsecret-1-0 libfido2-1 libgstreamer1\\.0-0 libgstreamer-plugins-base1\\.0-0 libzbar0
    libgtk-4-1 libwebkitgtk-6\\.0-4)
  expect_match("${depends}" "(^|, )${dependency}( |,|$)" "${runtime} does not depend on ${dependency}")
endforeach()
expect_match("${info}" "Section: libs" "${runtime} is not in section libs")
# The libraries and development files sit in Debian's multiarch folder,
# where the linker, pkg-config and CMake of the machine look.
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT LIBDIR STREQUAL "lib/${multiarch}")
  list(APPEND problems "the libraries' folder is usr/${LIBDIR}, not Debian's multiarch folder usr/lib/${multiarch}")
endif()
# dpkg's ldconfig trigger, and the shlibs file that names this package as the
# one holding each library for a host package's dpkg-shlibdeps.
execute_process(COMMAND dpkg-deb -I ${runtime_deb} triggers OUTPUT_VARIABLE triggers ERROR_QUIET)
expect_match("${triggers}" "(^|\n)activate-noawait ldconfig\n" "${runtime} has no ldconfig trigger")
execute_process(COMMAND dpkg-deb -I ${runtime_deb} shlibs OUTPUT_VARIABLE shlibs ERROR_QUIET)
string(REPLACE "." "\\." version_pattern "${VERSION}")
foreach(library tavrinverify tavrinverify_linux tavrinverify_sim tavrinverify_gtk)
  expect_match("${shlibs}" "(^|\n)lib${library} 0 ${runtime} \\(= ${version_pattern}\\)(\n|$)"
    "${runtime}'s shlibs file does not name lib${library}.so.0:\n${shlibs}")
endforeach()

# The development package: headers, static libraries, CMake package,
# pkg-config files, and the development packages the headers need.
read_deb(${dev_deb} info files depends)
message(STATUS "libtavrinverify-dev Depends: ${depends}")
foreach(file
    include/tavrin/TavrinVerifyApp.hpp include/tavrin/tavrin.h include/tavrin/Export.h
    include/tavrin/platform/Platform.hpp include/tavrin/linux/LinuxPlatform.hpp
    include/tavrin/sim/SimPlatform.hpp include/tavrin/gtk/GtkPlatform.hpp
    ${LIBDIR}/libtavrinverify.a ${LIBDIR}/libtavrinverify_gtk.a
    ${LIBDIR}/cmake/TavrinVerify/TavrinVerifyConfig.cmake
    ${LIBDIR}/cmake/TavrinVerify/TavrinVerifyConfigVersion.cmake
    ${LIBDIR}/cmake/TavrinVerify/TavrinVerifyTargets.cmake
    ${LIBDIR}/pkgconfig/tavrinverify.pc ${LIBDIR}/pkgconfig/tavrinverify-linux.pc
    ${LIBDIR}/pkgconfig/tavrinverify-sim.pc ${LIBDIR}/pkgconfig/tavrinverify-gtk.pc)
  string(REPLACE "." "\\." pattern "${file}")
  string(REPLACE "+" "\\+" pattern "${pattern}")
  expect_match("${files}" "\\./usr/${pattern}\n" "libtavrinverify-dev lacks /usr/${file}")
endforeach()
expect_match("${files}" "./usr/${LIBDIR}/libtavrinverify_sim\\.so -> libtavrinverify_sim\\.so\\.0"
  "libtavrinverify-dev lacks the link libtavrinverify_sim.so")
expect_no_match("${files}" "(^|\n)-[^\n]*\\.so\\.[0-9]" "libtavrinverify-dev holds a shared library")
expect_no_match("${files}" "/src/|/core/|/realtime/" "libtavrinverify-dev holds private headers")
foreach(dependency "${runtime} \\(= ${version_pattern}\\)" libboost1\\.81-dev libboost-json1\\.81-dev libssl-dev
    libcurl4-openssl-dev libgtk-4-dev libwebkitgtk-6\\.0-dev libgstreamer1\\.0-dev libzbar-dev libgeoclue-2-dev
    libcbor-dev libpsl-dev libsecret-1-dev libfido2-dev pkg-config)
  expect_match("${depends}" "(^|, )${dependency}( |,|$)" "libtavrinverify-dev does not depend on ${dependency}")
endforeach()

# Both installed by dpkg into an empty root of their own.
set(root ${out}/root)
file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
file(TOUCH ${root}/var/lib/dpkg/status ${root}/var/lib/dpkg/available)
execute_process(COMMAND dpkg --root=${root} --force-not-root --force-depends --force-script-chrootless
    --no-triggers --log=${out}/dpkg.log -i ${runtime_deb} ${dev_deb}
  OUTPUT_VARIABLE dpkg_output ERROR_VARIABLE dpkg_output RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "dpkg -i into ${root} failed:\n${dpkg_output}")
endif()
execute_process(COMMAND dpkg --root=${root} -s ${runtime} libtavrinverify-dev
  OUTPUT_VARIABLE status COMMAND_ERROR_IS_FATAL ANY)
expect_match("${status}" "Package: ${runtime}\nStatus: install ok installed"
  "dpkg does not list ${runtime} as installed")
expect_match("${status}" "Package: libtavrinverify-dev\nStatus: install ok installed"
  "dpkg does not list libtavrinverify-dev as installed")
# The pkg-config files find the installed folder from where they are.
set(ENV{PKG_CONFIG_PATH} "${root}/usr/${LIBDIR}/pkgconfig")
execute_process(COMMAND pkg-config --cflags --libs tavrinverify-gtk tavrinverify-sim
  OUTPUT_VARIABLE flags ERROR_VARIABLE flags RESULT_VARIABLE rc)
if(rc)
  list(APPEND problems "pkg-config cannot read the installed files: ${flags}")
else()
  expect_match("${flags}" "-I${root}/usr/${LIBDIR}/pkgconfig/(\\.\\./)+include|-I${root}/usr/include"
    "pkg-config does not point into the installed root: ${flags}")
endif()
# Every library the shared libraries need is found (on this machine's system
# libraries and each other).
foreach(library tavrinverify tavrinverify_linux tavrinverify_sim tavrinverify_gtk)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/usr/${LIBDIR}
      ldd ${root}/usr/${LIBDIR}/lib${library}.so.0
    OUTPUT_VARIABLE needed COMMAND_ERROR_IS_FATAL ANY)
  expect_no_match("${needed}" "not found" "lib${library}.so.0 needs a library that is not there:\n${needed}")
endforeach()
execute_process(COMMAND ldd ${root}/${extension} OUTPUT_VARIABLE needed COMMAND_ERROR_IS_FATAL ANY)
expect_no_match("${needed}" "not found" "the bridge's extension needs a library that is not there:\n${needed}")

# An upgrade from the run-time package's earlier name. Up to 0.1.0 it was
# libtavrinverify, with the libraries in /usr/lib and the polkit action that
# this one ships too; a stand-in of it (that action, a library and its
# SONAME link where it had them) and of libtavrinverify-dev 0.1.0 are
# installed by dpkg into an empty root of their own, then the new packages
# go over them in the steps apt takes: unpack (the old package deconfigured,
# as the new one breaks it; the file both ship taken over, as the new one
# replaces it), removal of what the new one breaks, configuration. Nothing of
# the old package may stay: no second libtavrinverify.so.0 beside the new one.
set(polkit_action usr/share/polkit-1/actions/com.tavrin.verify.device-owner.policy)
set(old_library usr/lib/libtavrinverify.so.0.1.0)
execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
foreach(field Replaces Breaks)
  execute_process(COMMAND dpkg-deb -f ${runtime_deb} ${field} OUTPUT_VARIABLE value COMMAND_ERROR_IS_FATAL ANY)
  expect_match("${value}" "^libtavrinverify \\(<< [0-9.]+\\)\n$" "${runtime} does not name libtavrinverify in ${field}: ${value}")
endforeach()
set(upgrade ${out}/upgrade)
# stand_in(<package> <control lines> <file or link=target>...): the old
# package at 0.1.0 with those files (copied from the fresh install where it
# has them) and symbolic links.
function(stand_in package control)
  set(tree ${upgrade}/${package})
  foreach(entry IN LISTS ARGN)
    string(REGEX REPLACE "=.*" "" file "${entry}")
    get_filename_component(folder ${tree}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    if(entry MATCHES "=(.*)$")
      file(CREATE_LINK ${CMAKE_MATCH_1} ${tree}/${file} SYMBOLIC)
    elseif(EXISTS ${root}/${file})
      file(COPY_FILE ${root}/${file} ${tree}/${file})
    else()
      file(WRITE ${tree}/${file} "${package} 0.1.0\n")
    endif()
  endforeach()
  file(WRITE ${tree}/DEBIAN/control "Package: ${package}\nVersion: 0.1.0\nArchitecture: ${arch}\n\
Maintainer: TavrinVerify SDK maintainers <sdk@tavrinverify.invalid>\n${control}\
Description: ${package} as it was in 0.1.0\n")
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${upgrade}/${package}_0.1.0.deb
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()
stand_in(libtavrinverify "" ${polkit_action} ${old_library} usr/lib/libtavrinverify.so.0=libtavrinverify.so.0.1.0)
stand_in(libtavrinverify-dev "Depends: libtavrinverify (= 0.1.0)\n" usr/include/tavrin/TavrinVerifyApp.hpp)
set(upgrade_root ${upgrade}/root)
file(MAKE_DIRECTORY ${upgrade_root}/var/lib/dpkg/info ${upgrade_root}/var/lib/dpkg/updates)
file(TOUCH ${upgrade_root}/var/lib/dpkg/status ${upgrade_root}/var/lib/dpkg/available)
set(dpkg dpkg --root=${upgrade_root} --force-not-root --force-depends --force-script-chrootless --no-triggers
  --log=${upgrade}/dpkg.log)
function(upgrade_step)
  execute_process(COMMAND ${dpkg} ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
  if(rc)
    list(JOIN ARGN " " step)
    message(FATAL_ERROR "the upgrade from libtavrinverify 0.1.0: dpkg ${step} failed:\n${output}")
  endif()
endfunction()
upgrade_step(-i ${upgrade}/libtavrinverify_0.1.0.deb ${upgrade}/libtavrinverify-dev_0.1.0.deb)
upgrade_step(--unpack --auto-deconfigure ${runtime_deb} ${dev_deb})
# The old package, broken by the new one, is no longer configured; apt
# removes it then.
execute_process(COMMAND dpkg-query --root=${upgrade_root} -W [[-f=${db:Status-Status}]] libtavrinverify
  OUTPUT_VARIABLE old_status)
expect_match("${old_status}" "^half-configured$"
  "dpkg did not deconfigure libtavrinverify 0.1.0 as one ${runtime} breaks (its state: ${old_status})")
upgrade_step(--remove libtavrinverify)
upgrade_step(--configure --pending)
execute_process(COMMAND dpkg-query --root=${upgrade_root} -W [[-f=${Package} ${Version} ${db:Status-Abbrev}\n]]
  OUTPUT_VARIABLE installed COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "after the upgrade from libtavrinverify 0.1.0:\n${installed}")
expect_match("${installed}" "(^|\n)${runtime} ${version_pattern} ii *\n" "${runtime} is not installed over libtavrinverify")
expect_match("${installed}" "(^|\n)libtavrinverify-dev ${version_pattern} ii *\n"
  "libtavrinverify-dev is not upgraded with it")
expect_no_match("${installed}" "(^|\n)libtavrinverify 0\\.1\\.0 [a-z]i" "libtavrinverify 0.1.0 stays installed")
execute_process(COMMAND dpkg-query --root=${upgrade_root} -S /${polkit_action} OUTPUT_VARIABLE owner
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE owner)
expect_match("${owner}" "^${runtime}: /${polkit_action}$" "the polkit action is not ${runtime}'s after the upgrade: ${owner}")
if(NOT EXISTS ${upgrade_root}/${polkit_action})
  list(APPEND problems "the polkit action is gone after the upgrade")
endif()
if(EXISTS ${upgrade_root}/${old_library} OR IS_SYMLINK ${upgrade_root}/usr/lib/libtavrinverify.so.0)
  list(APPEND problems "the old package's library stays in /usr/lib after the upgrade")
endif()

# Stripped libraries; the shared ones' debug information, under their build
# ids, in the debug-symbols package, which belongs to this very version.
read_deb(${dbgsym_deb} info dbgsym_files depends)
expect_match("${depends}" "^${runtime} \\(= ${version_pattern}\\)$" "${runtime}-dbgsym does not depend on this ${runtime}")
expect_match("${info}" "Section: debug" "${runtime}-dbgsym is not in section debug")
find_program(READELF readelf REQUIRED)
foreach(library tavrinverify tavrinverify_linux tavrinverify_sim tavrinverify_gtk)
  set(shared ${root}/usr/${LIBDIR}/lib${library}.so.${VERSION})
  execute_process(COMMAND ${READELF} -S -n ${shared} OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
  expect_no_match("${elf}" "\\.debug_info" "lib${library}.so holds debug information")
  string(REGEX MATCH "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)" build_id "${elf}")
  expect_match("${dbgsym_files}" "\\./usr/lib/debug/\\.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}\\.debug\n"
    "${runtime}-dbgsym lacks the debug information of lib${library}.so (build id ${CMAKE_MATCH_1}${CMAKE_MATCH_2})")
  set(static ${root}/usr/${LIBDIR}/lib${library}.a)
  execute_process(COMMAND ${READELF} -S ${static} OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
  expect_no_match("${elf}" "\\.debug_info" "lib${library}.a holds debug information")
endforeach()

# Debian's policy as lintian reads it (./run installs it): an error fails,
# warnings are shown. Without lintian the check is left out, and fails so
# under CI.
find_program(LINTIAN lintian)
if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${runtime_deb} ${dev_deb}
    OUTPUT_VARIABLE report ERROR_VARIABLE report)
  message(STATUS "lintian:\n${report}")
  string(REGEX MATCHALL "(^|\n)E: [^\n]*" errors "${report}")
  if(errors)
    list(APPEND problems "lintian reports errors:${errors}")
  endif()
elseif(DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false)$")
  list(APPEND problems "lintian is not installed (CI is set: a missing checker fails the run)")
else()
  message(STATUS "SKIP: lintian is not installed; Debian's policy is not checked (./run test installs it)")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Debian packages:\n  ${text}")
endif()
# CPack's staging copy is not needed once the packages are made and checked.
file(REMOVE_RECURSE ${out}/_CPack_Packages)
file(SIZE ${runtime_deb} runtime_size)
file(SIZE ${dev_deb} dev_size)
file(SIZE ${dbgsym_deb} dbgsym_size)
message(STATUS "${runtime} ${runtime_size} bytes, libtavrinverify-dev ${dev_size} bytes, "
               "${runtime}-dbgsym ${dbgsym_size} bytes: checked")
