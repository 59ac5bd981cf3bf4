/*
 * Gathers the tensors of a checkpoint folder, from one weight file or several shards, into one map
 * by name and hands out their values. The constructor opens the files, keeps them open in files_,
 * and fills entries_ with pointers into their parsed headers; with an index it also checks that
 * index and headers agree in both directions. check() then compares names and shapes without
 * touching the data, and read() loads one tensor and refuses values that fp16 cannot hold.
 */
#include "tools/ModelConverter/CheckpointTensors.hpp"

#include "tools/ModelConverter/CheckpointError.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace velmora::tools {

namespace {

using nlohmann::json;

constexpr std::uintmax_t maxIndexBytes = 64u << 20;
// Values from here on round to infinity in fp16.
constexpr float halfOverflow = 65520.0f;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string shapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// The shard files named by the index, each once, in the order first named.
std::vector<std::string> shardNames(const std::filesystem::path& index, std::map<std::string, std::string>& weightMap)
{
    auto fail = [&](const std::string& what) -> void { throw CheckpointError(index.string() + ": " + what); };
    std::error_code error;
    const auto size = std::filesystem::file_size(index, error);
    if (error) fail("cannot be read: " + error.message());
    // Checked before the file is read, since the whole text and the parsed document are held in
    // memory.
    if (size > maxIndexBytes) fail("is larger than " + std::to_string(maxIndexBytes) + " bytes");
    std::ifstream in(index, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    json document;
    try {
        document = json::parse(text.str());
    } catch (const json::exception& parseError) {
        fail(std::string("is not JSON: ") + parseError.what());
    }
    const auto map = document.is_object() ? document.find("weight_map") : document.end();
    if (map == document.end() || !map->is_object() || map->empty()) fail("has no \"weight_map\" of tensor names to files");
    std::vector<std::string> shards;
    // The items come sorted by tensor name, so the shards follow the order in which that sorted
    // list first names them.
    for (const auto& [name, file] : map->items()) {
        if (!file.is_string()) fail("\"weight_map\" gives tensor " + quoted(name) + " no file name");
        const std::string shard = file.get<std::string>();
        // A shard lies beside the index: a path could reach any file on the machine.
        if (shard.empty() || shard.find('/') != std::string::npos || shard == "." || shard == "..")
            fail("\"weight_map\" names " + quoted(shard) + " for tensor " + quoted(name) + ", not a file beside the index");
        weightMap[name] = shard;
        // Each shard must be kept once: opened twice, its tensors would count as duplicates in the
        // constructor. With tensors a and b in file x and c in file y, the result is x, y.
        if (std::find(shards.begin(), shards.end(), shard) == shards.end()) shards.push_back(shard);
    }
    return shards;
}

} // namespace

CheckpointTensors::CheckpointTensors(const std::filesystem::path& checkpoint)
{
    const auto single = checkpoint / singleFileName;
    const auto index = checkpoint / indexFileName;
    std::error_code error;
    std::map<std::string, std::string> weightMap;
    // A single weight file wins over an index beside it. weightMap then stays empty, which
    // switches off the index checks below.
    if (std::filesystem::exists(single, error)) {
        files_.push_back(std::make_unique<SafetensorsFile>(single));
    } else if (std::filesystem::exists(index, error)) {
        for (const auto& shard : shardNames(index, weightMap)) files_.push_back(std::make_unique<SafetensorsFile>(checkpoint / shard));
    } else {
        throw CheckpointError(checkpoint.string() + ": holds neither " + singleFileName + " nor " + indexFileName);
    }
    for (const auto& file : files_) {
        for (const auto& [name, entry] : file->tensors()) {
            if (const auto known = entries_.find(name); known != entries_.end())
                throw CheckpointError(file->path().string() + ": tensor " + quoted(name) + " is also in " +
                                      known->second.file->path().string());
            // A tensor must come from the shard the index names for it; found in another shard it
            // is an error even though the index lists it.
            if (!weightMap.empty()) {
                const auto listed = weightMap.find(name);
                if (listed == weightMap.end() || listed->second != file->path().filename().string())
                    throw CheckpointError(file->path().string() + ": tensor " + quoted(name) + " is not listed for this file in " +
                                          index.string());
            }
            // Both pointers hold while this object lives: each file sits behind a unique_ptr, so
            // growing files_ does not move it, and map nodes keep their address.
            entries_.emplace(name, Located{file.get(), &entry});
        }
    }
    // The other direction: the loop above went through what the files hold, this one finds what
    // the index promises and no file has.
    for (const auto& [name, shard] : weightMap) {
        if (!entries_.contains(name))
            throw CheckpointError((checkpoint / shard).string() + ": tensor " + quoted(name) + " listed in " + index.string() +
                                  " is missing");
    }
}

void CheckpointTensors::check(const std::map<std::string, std::vector<std::int64_t>>& expected, const std::set<std::string>& optional) const
{
    for (const auto& [name, located] : entries_) {
        const auto wanted = expected.find(name);
        // A name in `optional` is only excused for being absent. When present it must be in
        // `expected` too, with the right shape.
        if (wanted == expected.end())
            throw CheckpointError(located.file->path().string() + ": tensor " + quoted(name) + " is not part of the model");
        if (located.entry->shape != wanted->second)
            throw CheckpointError(located.file->path().string() + ": tensor " + quoted(name) + " has the shape " +
                                  shapeText(located.entry->shape) + " where the config needs " + shapeText(wanted->second));
    }
    for (const auto& [name, shape] : expected) {
        if (!entries_.contains(name) && !optional.contains(name))
            throw CheckpointError(files_.front()->path().parent_path().string() + ": the checkpoint has no tensor " + quoted(name));
    }
}

std::vector<float> CheckpointTensors::read(const std::string& name) const
{
    const auto located = entries_.find(name);
    if (located == entries_.end()) throw CheckpointError("the checkpoint has no tensor " + quoted(name));
    std::vector<float> values = located->second.file->read(*located->second.entry);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The largest fp16 value is 65504 and the next step would be 65536; 65520 lies halfway and
        // rounds to infinity, while 65519 still becomes 65504. The element number in the message
        // counts through the flattened tensor.
        if (!std::isfinite(values[i]) || std::fabs(values[i]) >= halfOverflow)
            throw CheckpointError(located->second.file->path().string() + ": tensor " + quoted(name) + " holds " +
                                  (std::isfinite(values[i]) ? "a value beyond the fp16 range" : "a value that is not finite") +
                                  " at element " + std::to_string(i));
    }
    return values;
}

} // namespace velmora::tools
