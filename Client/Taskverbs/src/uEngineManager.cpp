/*
 * Creates the Tonekit engine with the manager, which owns it.
 */
#include "uEngineManager.h"

#include "uEngineTonekit.h"

namespace taskverbs {

TEngineManager::TEngineManager() : FEngineTonekit(std::make_unique<TEngineTonekit>()) {}

TEngineManager::~TEngineManager() = default;

}  // namespace taskverbs
