#include "exports.h"

#include <vector>

namespace host {

bool resolve_exports(const LibraryLoader& library, Exports& exports, std::string& error) {
  std::vector<const char*> missing;
#define HOST_RESOLVE(name)                                                                                   \
  if (void* address = library.symbol(#name))                                                                 \
    exports.name = reinterpret_cast<decltype(exports.name)>(address);                                        \
  else                                                                                                       \
    missing.push_back(#name);
  HOST_EXPORTS(HOST_RESOLVE)
#undef HOST_RESOLVE
  if (missing.empty())
    return true;
  error = library.path() + " does not export " + missing.front();
  if (missing.size() > 1)
    error += " (nor " + std::to_string(missing.size() - 1) + " more export" +
             (missing.size() > 2 ? "s" : "") + " the host needs)";
  return false;
}

} // namespace host
