#pragma once

// The error vocabulary is public: hosts compare the names they receive.
#include <tavrin/Status.hpp>
