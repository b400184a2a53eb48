// The shape shared by the committers that make one save: no store, or a save that throws, becomes the
// committer's own error, and the store's error is dropped.
#pragma once

#include "models/ModelPersistenceError.hpp"
#include "models/ModelRoutingStoring.hpp"

#include <exception>

namespace tolvarine::models_detail {

template <typename Failure, typename Save>
void saveOrThrow(ModelRoutingStoring* store, Save&& save, Failure unavailable, Failure saveFailed) {
    if (store == nullptr) throw ModelPersistenceError<Failure>(unavailable);
    try {
        save(*store);
    } catch (const std::exception&) {
        throw ModelPersistenceError<Failure>(saveFailed);
    }
}

}  // namespace tolvarine::models_detail
