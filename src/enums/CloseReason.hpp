#pragma once

// The close reasons are public: hosts compare the names they receive.
#include <tavrin/CloseReason.hpp>
