// The service's hosts, fixed in the tool and never read from anywhere.
#pragma once

inline constexpr const char* apihost = "api.framvik.example";
inline constexpr const char* imagehost = "img.framvik.example";
inline constexpr const char* webhost = "framvik.example";
