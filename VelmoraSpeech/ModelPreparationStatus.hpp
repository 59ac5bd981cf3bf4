#pragma once

#include <string>

namespace velmora::speech {

// One step of a model preparation, as data: the application words it.
struct ModelPreparationStatus {
    enum class Kind {
        // No local folder: the model comes from the internet.
        downloading,
        // A local folder is given: its files are checked.
        checkingLocalFiles,
        loadingIntoMemory,
        ready,
    };

    Kind kind = Kind::downloading;
    std::string model;

    friend bool operator==(const ModelPreparationStatus&, const ModelPreparationStatus&) = default;
};

} // namespace velmora::speech
