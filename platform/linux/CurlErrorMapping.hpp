#pragma once

#include <tavrin/Error.hpp>

#include <curl/curl.h>


namespace tavrin::linux_ {

/// A curl failure as the one URL-loading error hosts know from phones, with
/// the phone's own description text (hosts may show or compare it).
Error urlErrorFromCurl(CURLcode code);

}  // namespace tavrin::linux_
