# The platform families' headers that only the family's own code (and the
# tests) use: the installed SDK leaves them out (cmake/Packaging.cmake), and
# the examples may not include them (tests/CheckFloors.cmake).
set(TAVRIN_PRIVATE_FAMILY_HEADERS
  platform/linux/CurlErrorMapping.hpp platform/gtk/WebKitErrors.hpp platform/shared/WebAuthnCrypto.hpp
  platform/linux/SecretServicePasskeys.hpp platform/linux/Fido2SecurityKeys.hpp
  platform/gtk/GtkScreenGraph.hpp platform/gtk/GtkWidgetSupport.hpp platform/linux/GstSupport.hpp
  platform/linux/GeoClueClient.hpp platform/linux/FileLock.hpp)
