# The installed SDK: shared and static libraries, the public headers, the CMake
# package TavrinVerify, pkg-config files and the Debian packages (CPack).
# Included from the top level once the libraries exist.
include(CMakePackageConfigHelpers)

set(TAVRIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TavrinVerify)
set(TAVRIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# What a host compiling against each shared library needs: the libraries below
# it and the third-party headers its public headers include. Everything else
# the objects link stays private (the shared library records it as needed).
target_link_libraries(tavrinverify_shared PUBLIC Boost::headers Boost::json Threads::Threads)
target_link_libraries(tavrinverify_linux_shared PUBLIC tavrinverify_shared)
target_link_libraries(tavrinverify_sim_shared PUBLIC tavrinverify_shared)
# GTK and WebKitGTK come from pkg-config; the package's config file makes the
# same imported targets under names of its own.
target_link_libraries(tavrinverify_gtk_shared PUBLIC tavrinverify_linux_shared
  $<BUILD_INTERFACE:PkgConfig::GTK4> $<BUILD_INTERFACE:PkgConfig::WEBKITGTK>
  $<INSTALL_INTERFACE:PkgConfig::TavrinVerify_gtk4> $<INSTALL_INTERFACE:PkgConfig::TavrinVerify_webkitgtk>)

# In the build tree the families' headers are also found where the install
# puts them (<tavrin/gtk/...>, <tavrin/sim/...>), so the examples, which link
# these targets, include only what a host of the installed SDK can.
set(TAVRIN_BUILD_INCLUDE ${CMAKE_BINARY_DIR}/sdk-include)
file(MAKE_DIRECTORY ${TAVRIN_BUILD_INCLUDE}/tavrin)
foreach(family shared linux sim gtk)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/platform/${family} ${TAVRIN_BUILD_INCLUDE}/tavrin/${family} SYMBOLIC)
endforeach()
target_include_directories(tavrinverify_shared INTERFACE $<BUILD_INTERFACE:${TAVRIN_BUILD_INCLUDE}>)

set(TAVRIN_LIBRARIES tavrinverify tavrinverify_linux tavrinverify_sim tavrinverify_gtk)
set(TAVRIN_SHARED_TARGETS)
foreach(library IN LISTS TAVRIN_LIBRARIES)
  list(APPEND TAVRIN_SHARED_TARGETS ${library}_shared)
endforeach()

# What the install takes from the build: `./run install` builds this alone.
add_custom_target(tavrin_sdk)
add_dependencies(tavrin_sdk ${TAVRIN_LIBRARIES} ${TAVRIN_SHARED_TARGETS} tavrin_webkit_bridge)

# Headers: include/tavrin/ as it stands, and each platform family's headers
# under include/tavrin/<family>/ (they include one another by relative path).
# The few family headers that only the family's own code uses stay behind
# (cmake/FamilyHeaders.cmake).
install(DIRECTORY include/tavrin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
include(${PROJECT_SOURCE_DIR}/cmake/FamilyHeaders.cmake)
foreach(family shared linux sim gtk)
  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/${family}/*.hpp)
  list(REMOVE_ITEM headers ${TAVRIN_PRIVATE_FAMILY_HEADERS})
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrin/${family} COMPONENT development)
endforeach()

# Libraries: the shared ones (their development symlink goes with the
# headers), exported; the static ones for hosts that link statically.
install(TARGETS ${TAVRIN_SHARED_TARGETS} EXPORT TavrinVerifyTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS ${TAVRIN_LIBRARIES}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# The bridge's web-process extension, in the folder the GTK library looks for
# it beside itself; part of the run time (the session's pages cannot post
# without it).
install(TARGETS tavrin_webkit_bridge
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tavrinverify/web-process-extensions COMPONENT runtime)

# The device-owner prompt's polkit action. polkit reads actions from
# /usr/share/polkit-1/actions only: under another prefix the file is there for
# the host's own packaging to move.
install(FILES platform/linux/polkit/com.tavrin.verify.device-owner.policy
  DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions COMPONENT runtime)

# The CMake package.
install(EXPORT TavrinVerifyTargets NAMESPACE TavrinVerify:: DESTINATION ${TAVRIN_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(cmake/TavrinVerifyConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TavrinVerifyConfig.cmake INSTALL_DESTINATION ${TAVRIN_CMAKE_DIR})
# No stable ABI before 1.0: a host asks for the minor version it was built with.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TavrinVerifyConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TavrinVerifyConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/TavrinVerifyConfigVersion.cmake
  DESTINATION ${TAVRIN_CMAKE_DIR} COMPONENT development)

# pkg-config files, relocatable: the prefix is found from the file's own folder.
file(RELATIVE_PATH TAVRIN_PC_PREFIX_FROM_PCFILEDIR
  ${CMAKE_INSTALL_PREFIX}/${TAVRIN_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TAVRIN_PC_PREFIX_FROM_PCFILEDIR "${TAVRIN_PC_PREFIX_FROM_PCFILEDIR}")
foreach(pc tavrinverify tavrinverify-linux tavrinverify-sim tavrinverify-gtk)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${TAVRIN_PKGCONFIG_DIR}
    COMPONENT development)
endforeach()

# Debian packages: libtavrinverify0 (the shared libraries and the bridge's
# web-process extension; named after the core's SONAME, as Debian names
# library packages) and libtavrinverify-dev (headers, static libraries, CMake
# package, pkg-config files). `cpack` in the build folder makes both.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libtavrinverify)
set(CPACK_PACKAGE_VENDOR "TavrinVerify")
set(CPACK_PACKAGE_CONTACT "TavrinVerify SDK maintainers <sdk@tavrinverify.invalid>")
set(TAVRIN_RUNTIME_PACKAGE libtavrinverify${PROJECT_VERSION_MAJOR})
set(TAVRIN_DEVELOPMENT_PACKAGE libtavrinverify-dev)
# Each package's copyright and changelog (a native package's changelog.gz,
# compressed without a time stamp so that the same sources give the same
# file). The changelog's latest entry is this version's: a new version is
# one more entry on top.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog TAVRIN_CHANGELOG_LATEST LIMIT_COUNT 1)
string(REPLACE "." "\\." TAVRIN_VERSION_PATTERN "${PROJECT_VERSION}")
if(NOT TAVRIN_CHANGELOG_LATEST MATCHES "^libtavrinverify \\(${TAVRIN_VERSION_PATTERN}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog has no entry for ${PROJECT_VERSION} on top "
    "(its latest: \"${TAVRIN_CHANGELOG_LATEST}\"): add one for the new version")
endif()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/debian)
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
foreach(component runtime development)
  string(TOUPPER ${component} upper)
  install(FILES cmake/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TAVRIN_${upper}_PACKAGE} COMPONENT ${component})
endforeach()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TavrinVerify identity-verification SDK")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The libraries go stripped, as Debian ships them: the DEB generator moves
# the shared libraries' debug information into libtavrinverify-dbgsym
# (/usr/lib/debug/.build-id/, found by gdb through the build id), and the
# static libraries lose theirs before packaging. CPACK_STRIP_FILES would
# strip before the generator could keep the debug information.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripStaticLibraries.cmake)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TAVRIN_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Up to 0.1.0 the run-time package was named libtavrinverify. Both ship the
# polkit action, so without these dpkg refuses to install this package over
# that one: this one takes its files over and has it removed. The bound is
# the first version that says so, whatever the version now.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_REPLACES "libtavrinverify (<< 0.1.1)")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_BREAKS "libtavrinverify (<< 0.1.1)")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "TavrinVerify identity-verification SDK - shared libraries
 The SDK's core, its Linux services, the simulated device and the GTK 4 /
 WebKitGTK desktop session, as shared libraries, with the WebKitGTK
 web-process extension of the session's bridge.")
# The run-time dependencies come from the libraries themselves (dpkg-shlibdeps);
# the libraries depend on one another inside the package.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in the package's staging folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${CMAKE_INSTALL_LIBDIR})
# The shlibs file tells dpkg-shlibdeps of a host's package which package
# holds each SONAME (CPack has no per-package switch for it; only the
# run-time package has shared libraries). The linker's cache is brought up
# to date by dpkg's ldconfig trigger (CPack's own postinst and postrm call
# ldconfig as well).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${TAVRIN_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "TavrinVerify identity-verification SDK - development files
 Headers, static libraries, the CMake package TavrinVerify and pkg-config
 files for building a host against the SDK.")
# What compiling and linking against the headers and libraries needs: the
# public headers' own dependencies, and for the static libraries and
# pkg-config's Requires.private every library the SDK links.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${TAVRIN_RUNTIME_PACKAGE} (= ${PROJECT_VERSION}), pkg-config, libboost1.81-dev, libboost-json1.81-dev, \
libboost-url1.81-dev, libssl-dev, libcurl4-openssl-dev, libglib2.0-dev, libpsl-dev, libcbor-dev, libgeoclue-2-dev, \
libsecret-1-dev, libfido2-dev, libgstreamer1.0-dev, libgstreamer-plugins-base1.0-dev, libzbar-dev, libgtk-4-dev (>= 4.8), \
libwebkitgtk-6.0-dev")
# What `pkg-config --static` names through libcurl (its Libs.private) on
# Debian 12, which libcurl4-openssl-dev only suggests.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "librtmp-dev, libssh2-1-dev, libkrb5-dev, libldap-dev")
include(CPack)
