// The web console's page, script, styles and chart library, compiled into
// the host (embed_assets.cmake writes the table at build time): the server
// answers only these paths and never reads a file for a URL.
#pragma once

#include <stddef.h>

#include <span>

namespace host::web {

struct Asset {
  const char* path; // URL path, "/" for the page
  const char* type; // media type
  const unsigned char* data;
  size_t size;
};

std::span<const Asset> assets();

} // namespace host::web
