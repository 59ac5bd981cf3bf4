/*
 * Opens a safetensors file, turns its JSON header into a map of tensor entries, and reads single
 * tensors as float on request. The constructor works from the outside in: file size, header
 * length, header text, then the entries one by one through entryOf, and at last the entries
 * against each other. Later steps rely on the limits that earlier ones have set. The descriptor
 * stays open for the object's life, and read() uses the absolute offset and size stored in an
 * entry without going back to the header.
 */
#include "tools/ModelConverter/SafetensorsFile.hpp"

#include "tools/HalfFloat.hpp"
#include "tools/ModelConverter/CheckpointError.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::tools {

namespace {

using nlohmann::json;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) { throw CheckpointError(file.string() + ": " + what); }

std::size_t elementSize(TensorType type) { return type == TensorType::float32 ? 4 : 2; }

// Reads exactly `size` bytes at `offset`; false when the file ends first.
bool readAt(int descriptor, void* target, std::size_t size, std::uint64_t offset, int& error)
{
    auto* bytes = static_cast<char*>(target);
    // pread may return fewer bytes than asked for, so the rest is requested from where it stopped.
    // The offset is passed in on each call, so reads do not depend on a shared file position.
    while (size > 0) {
        const ::ssize_t got = ::pread(descriptor, bytes, size, static_cast<::off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Zero bytes means the end of the file and leaves `error` at 0, which lets read() tell
            // a truncated file from a failed read.
            error = got < 0 ? errno : 0;
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

TensorEntry entryOf(const std::filesystem::path& file, const std::string& name, const json& value, std::uint64_t dataStart,
                    std::uint64_t dataSize)
{
    const std::string tensor = "tensor " + quoted(name);
    if (!value.is_object()) fail(file, tensor + " is not described by an object");
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string()) fail(file, tensor + " has no dtype");
    if (shape == value.end() || !shape->is_array()) fail(file, tensor + " has no shape");
    if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2 || !(*offsets)[0].is_number_unsigned() ||
        !(*offsets)[1].is_number_unsigned())
        fail(file, tensor + " has no data_offsets [begin, end]");
    TensorEntry entry;
    entry.name = name;
    const std::string type = dtype->get<std::string>();
    if (type == "F32") entry.type = TensorType::float32;
    else if (type == "F16") entry.type = TensorType::float16;
    else if (type == "BF16") entry.type = TensorType::bfloat16;
    else fail(file, tensor + " has the dtype " + quoted(type) + "; only F32, F16 and BF16 are converted");
    std::uint64_t elements = 1;
    for (const json& dimension : *shape) {
        if (!dimension.is_number_unsigned()) fail(file, tensor + " has a shape that is not a list of sizes");
        const auto size = dimension.get<std::uint64_t>();
        // Dividing the limit by 8 leaves room for the later multiplication by an element size of 2
        // or 4, so neither product can wrap. A size of 0 skips the division and makes the tensor
        // empty.
        if (size != 0 && elements > std::numeric_limits<std::uint64_t>::max() / 8 / size) fail(file, tensor + " is too large");
        elements *= size;
        entry.shape.push_back(static_cast<std::int64_t>(size));
    }
    const auto begin = (*offsets)[0].get<std::uint64_t>();
    const auto end = (*offsets)[1].get<std::uint64_t>();
    if (begin > end || end > dataSize)
        fail(file, tensor + " has data_offsets [" + std::to_string(begin) + ", " + std::to_string(end) + "] outside the " +
                       std::to_string(dataSize) + " bytes of data (the file may be truncated)");
    // An F16 tensor of shape [384, 80, 3] has 92160 elements and must span exactly 184320 bytes.
    // The subtraction cannot wrap, as begin > end was refused above.
    if (end - begin != elements * elementSize(entry.type))
        fail(file, tensor + " holds " + std::to_string(end - begin) + " bytes where its dtype and shape need " +
                       std::to_string(elements * elementSize(entry.type)));
    // The header counts from the start of the data. With a header of 1000 bytes the data starts at
    // 1008, so a begin of 256 is stored as 1264.
    entry.offset = dataStart + begin;
    entry.size = end - begin;
    return entry;
}

} // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& file) : path_(file)
{
    descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) fail(file, std::string("cannot be opened: ") + std::strerror(errno));
    // From here on a failure must close the descriptor by hand: the destructor does not run for an
    // object whose constructor threw.
    try {
        struct ::stat status {};
        // The size that limits the checks below is only meaningful for a regular file, not for a
        // pipe or a device.
        if (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) fail(file, "is not a regular file");
        const auto fileSize = static_cast<std::uint64_t>(status.st_size);
        unsigned char lengthBytes[8] = {};
        int error = 0;
        if (fileSize < 8 || !readAt(descriptor_, lengthBytes, 8, 0, error)) fail(file, "is shorter than its 8-byte header length");
        std::uint64_t headerLength = 0;
        // The lowest byte comes first, so the bytes are folded in from the last one: 10 01 in hex,
        // followed by zeros, gives 0x0110, which is 272.
        for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | lengthBytes[i];
        if (headerLength > maxHeaderBytes)
            fail(file, "declares a header of " + std::to_string(headerLength) + " bytes, more than the " + std::to_string(maxHeaderBytes) +
                           " allowed");
        // The subtraction cannot wrap, as a file under 8 bytes has already been refused.
        if (headerLength > fileSize - 8)
            fail(file, "declares a header of " + std::to_string(headerLength) + " bytes past the end of the file (" +
                           std::to_string(fileSize) + " bytes)");
        std::string headerText(headerLength, '\0');
        if (!readAt(descriptor_, headerText.data(), headerText.size(), 8, error)) fail(file, "ends inside its header");
        json header;
        try {
            header = json::parse(headerText);
        } catch (const json::exception& parseError) {
            fail(file, std::string("has a header that is not JSON: ") + parseError.what());
        }
        if (!header.is_object()) fail(file, "has a header that is not a JSON object");
        const std::uint64_t dataStart = 8 + headerLength;
        const std::uint64_t dataSize = fileSize - dataStart;
        for (const auto& [name, value] : header.items()) {
            if (name == "__metadata__") continue;
            tensors_.emplace(name, entryOf(file, name, value, dataStart, dataSize));
        }
        // Tensors must not share bytes: one written over another would be read twice.
        std::vector<const TensorEntry*> byOffset;
        for (const auto& [name, entry] : tensors_) byOffset.push_back(&entry);
        // Once sorted by start, comparing neighbours is enough to find an overlap. A tensor of 256
        // bytes at 1008 ends at 1264, so the next may start at 1264 but not at 1200. Gaps between
        // tensors are accepted.
        std::sort(byOffset.begin(), byOffset.end(), [](const auto* a, const auto* b) { return a->offset < b->offset; });
        for (std::size_t i = 1; i < byOffset.size(); ++i) {
            if (byOffset[i]->offset < byOffset[i - 1]->offset + byOffset[i - 1]->size)
                fail(file, "tensor " + quoted(byOffset[i]->name) + " overlaps the data of tensor " + quoted(byOffset[i - 1]->name));
        }
    } catch (...) {
        ::close(descriptor_);
        throw;
    }
}

SafetensorsFile::~SafetensorsFile() { ::close(descriptor_); }

std::vector<float> SafetensorsFile::read(const TensorEntry& entry) const
{
    const std::size_t count = entry.size / elementSize(entry.type);
    std::vector<float> values(count);
    int error = 0;
    auto cutShort = [&] {
        fail(path_,
             "tensor " + quoted(entry.name) + " cannot be read" + (error != 0 ? std::string(": ") + std::strerror(error) : " (truncated)"));
    };
    // The host is little-endian (x86-64, arm64), as the format is.
    if (entry.type == TensorType::float32) {
        if (!readAt(descriptor_, values.data(), entry.size, entry.offset, error)) cutShort();
    } else {
        std::vector<std::uint16_t> halves(count);
        if (!readAt(descriptor_, halves.data(), entry.size, entry.offset, error)) cutShort();
        if (entry.type == TensorType::bfloat16) {
            // A bf16 value is the upper half of an fp32 value: 0x3F80 shifted up gives 0x3F800000,
            // which is 1.0.
            for (std::size_t i = 0; i < count; ++i) values[i] = std::bit_cast<float>(static_cast<std::uint32_t>(halves[i]) << 16);
        } else {
            // fp16 has a narrower exponent field, so a shift will not do here. The cast to float
            // loses nothing, as a float holds any fp16 value exactly.
            for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(doubleFromHalfBits(halves[i]));
        }
    }
    // The bytes are in the values now: the page cache need not keep them for us.
    ::posix_fadvise(descriptor_, static_cast<::off_t>(entry.offset), static_cast<::off_t>(entry.size), POSIX_FADV_DONTNEED);
    return values;
}

} // namespace velmora::tools
