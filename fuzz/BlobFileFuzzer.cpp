// Feeds arbitrary bytes to the weight-file reader: header check, the walk over all
// records, and a decode of each record as every type its code may stand for.
#include "Platform/CoreML/Runtime/BlobFile.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::coreml::runtime;
    std::shared_ptr<const BlobFile> file;
    try {
        file = BlobFile::fromBytes(std::vector<std::uint8_t>(data, data + size));
    } catch (const BlobError&) {
        return 0;
    }
    std::vector<BlobRecord> records;
    try {
        records = file->records();
    } catch (const BlobError&) {
    }
    // Also look at every 64-byte boundary, as fuzzed offsets in a program would.
    for (std::uint64_t offset = 0; offset < file->size() && records.size() < 64; offset += 64) {
        try {
            records.push_back(file->record(offset));
        } catch (const BlobError&) {
        }
    }
    static const DataType types[] = {DataType::fp16, DataType::fp32, DataType::uint8, DataType::int8, DataType::bf16,
                                     DataType::int16, DataType::uint16, DataType::int4, DataType::uint1, DataType::uint2,
                                     DataType::uint4, DataType::uint3, DataType::uint6, DataType::int32, DataType::uint32,
                                     DataType::fp8e4m3fn, DataType::fp8e5m2};
    for (const auto& r : records) {
        for (const DataType type : types) {
            const int bits = bitWidth(type);
            const auto elements = static_cast<std::int64_t>((r.sizeInBytes * 8 - (r.sizeInBytes > 0 ? r.paddingBits : 0)) / static_cast<std::uint64_t>(bits));
            for (const std::int64_t n : {elements, elements + 1, std::int64_t{0}}) {
                try {
                    (void)file->read(r.metadataOffset, type, {n});
                } catch (const BlobError&) {
                }
            }
        }
    }
    return 0;
}
