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

set(TAVRIN_LIBRARIES tavrinverify tavrinverify_linux tavrinverify_sim tavrinverify_gtk)
set(TAVRIN_SHARED_TARGETS)
foreach(library IN LISTS TAVRIN_LIBRARIES)
  list(APPEND TAVRIN_SHARED_TARGETS ${library}_shared)
endforeach()

# Headers: include/tavrin/ as it stands, and each platform family's headers
# under include/tavrin/<family>/ (they include one another by relative path).
# The few family headers that only the family's own code uses stay behind.
install(DIRECTORY include/tavrin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
set(TAVRIN_PRIVATE_FAMILY_HEADERS
  platform/linux/CurlErrorMapping.hpp platform/gtk/WebKitErrors.hpp platform/shared/WebAuthnCrypto.hpp
  platform/linux/SecretServicePasskeys.hpp platform/linux/Fido2SecurityKeys.hpp
  platform/gtk/GtkScreenGraph.hpp platform/gtk/GtkWidgetSupport.hpp platform/linux/GstSupport.hpp
  platform/linux/GeoClueClient.hpp)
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

# Debian packages: libtavrinverify (the shared libraries and the bridge's
# web-process extension) and
# libtavrinverify-dev (headers, static libraries, CMake package, pkg-config
# files). `cpack` in the build folder makes both.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libtavrinverify)
set(CPACK_PACKAGE_VENDOR "TavrinVerify")
set(CPACK_PACKAGE_CONTACT "TavrinVerify SDK maintainers <sdk@tavrinverify.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TavrinVerify identity-verification SDK")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtavrinverify)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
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
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtavrinverify-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "TavrinVerify identity-verification SDK - development files
 Headers, static libraries, the CMake package TavrinVerify and pkg-config
 files for building a host against the SDK.")
# What compiling and linking against the headers and libraries needs: the
# public headers' own dependencies, and for the static libraries and
# pkg-config's Requires.private every library the SDK links.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libtavrinverify (= ${PROJECT_VERSION}), pkg-config, libboost1.81-dev, libboost-json1.81-dev, \
libboost-url1.81-dev, libssl-dev, libcurl4-openssl-dev, libglib2.0-dev, libpsl-dev, libcbor-dev, libgeoclue-2-dev, \
libsecret-1-dev, libfido2-dev, libgstreamer1.0-dev, libgstreamer-plugins-base1.0-dev, libzbar-dev, libgtk-4-dev (>= 4.8), \
libwebkitgtk-6.0-dev")
include(CPack)
