#!/bin/sh
# The README's install recipes, run as a host's developer types them; each is
# a marked region that the docs tests hold equal to the README's block.
#   Recipes.sh static-link    in a folder holding host.cpp, with PKG_CONFIG_PATH
#                             naming the installed SDK's pkg-config files
#   Recipes.sh install-host   in the folder holding build-host (the minimal
#                             host's build folder), with HOME where ~/.local is
set -eu
case "${1:-}" in
  static-link)
    # README: static link begin
    c++ -std=c++20 host.cpp -o host $(pkg-config --cflags tavrinverify-gtk tavrinverify-sim) \
        $(pkg-config --static --libs tavrinverify-gtk tavrinverify-sim | sed -E 's/-l(tavrinverify[a-z_]*)/-l:lib\1.a/g')
    # README: static link end
    ;;
  install-host)
    # README: install host begin
    cmake --install build-host --prefix ~/.local
    gio mime x-scheme-handler/com.example.minimalhost com.example.minimalhost.desktop
    # README: install host end
    ;;
  *)
    echo "usage: Recipes.sh static-link|install-host" >&2
    exit 2
    ;;
esac
