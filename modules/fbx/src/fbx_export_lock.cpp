#include <mutex>

#include "velkora/fbx/fbx_mesh_export.h"

namespace velkora {
namespace {
// Built before main runs and never destroyed before the exports end.
std::recursive_mutex exportMutex;
}  // namespace

std::recursive_mutex& fbxExportMutex() { return exportMutex; }

}  // namespace velkora
