#pragma once
// Owns the module's sound engine.
#include <memory>

#include "uEngineBase.h"

namespace taskverbs {

class TEngineManager {
 public:
  TEngineManager();  // creates the Tonekit engine
  ~TEngineManager();
  TEngineManager(const TEngineManager&) = delete;
  TEngineManager& operator=(const TEngineManager&) = delete;

  TEngineBase* EngineHelper() const { return FEngineHelper; }  // never set
  TEngineBase* EngineTonekit() const { return FEngineTonekit.get(); }

 private:
  TEngineBase* FEngineHelper = nullptr;
  std::unique_ptr<TEngineBase> FEngineTonekit;
};

}  // namespace taskverbs
