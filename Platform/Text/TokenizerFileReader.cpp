/*
 * Turns a tokenizer's JSON and its configuration into a ByteLevelBPETokenizer, refusing whatever
 * the tokenizer could not honour. Text first passes a nesting check, then a SAX parse in which
 * KeptValues builds only the values that are read later, guided by a Place for each position in
 * the document. The read functions then walk that reduced tree and throw Invalid on a problem,
 * which checked() turns into a TokenizerFileError naming the file. The places and the read
 * functions must agree: a key the places skip looks absent to the readers. The model is read
 * before the added tokens, and both before the post-processor, since each step checks ids against
 * the earlier ones.
 */
#include "Platform/Text/TokenizerFileReader.hpp"

#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Foundation/JSONNesting.hpp"
#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"
#include "Platform/Text/Excerpt.hpp"
#include "Platform/Text/TokenizerFileError.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::TokenizerFileReader {
namespace {

using nlohmann::json;

// A problem found in the content; turned into a TokenizerFileError naming the file.
struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives null for a missing key, for a JSON null and for a value that is not an object, because
// find then returns end(). Callers can therefore chain lookups without testing the container
// first. The pointer leads into the document and lasts as long as that does.
const json* member(const json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// The reference points into the component, so it must not outlive the parsed document.
const std::string& typeOf(const json& component)
{
    const json* type = member(component, "type");
    if (type == nullptr || !type->is_string()) {
        throw Invalid("a component has no \"type\"");
    }
    return type->get_ref<const std::string&>();
}

// Only a missing or null value takes the fallback; a value of another type is refused rather than
// converted, so 1 does not count as true.
bool flag(const json& object, const char* key, bool fallback)
{
    const json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) throw Invalid(std::string("\"") + key + "\" is not true or false");
    return value->get<bool>();
}

std::int64_t tokenId(const json& value, const std::string& what)
{
    // True for signed and unsigned integers but not for 3.0, which the parser stores as a float.
    if (!value.is_number_integer()) throw Invalid(what + " is not an integer id");
    const auto id = value.get<std::int64_t>();
    // An unsigned value above INT64_MAX does not fit the signed id: 18446744073709551615 would
    // turn into -1. The original number is therefore tested as well, and the message prints it
    // rather than the converted id.
    if (id < 0 || id >= BPEModel::maximumTokenCount || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
        throw Invalid(what + " has the id " + Excerpt::ofJSON(value) + ", outside 0..." + std::to_string(BPEModel::maximumTokenCount - 1));
    }
    return id;
}

// Passes a missing key, a null and an empty text, which ask for nothing; any other value, an empty
// list included, would change tokenization and is refused.
void requireAbsentOrEmpty(const json& model, const char* key)
{
    const json* value = member(model, key);
    if (value != nullptr && !(value->is_string() && value->get<std::string>().empty())) {
        throw Invalid(std::string("the model's \"") + key + "\" is not supported");
    }
}

std::pair<std::string, std::string> mergeRule(const json& rule)
{
    if (rule.is_string()) {
        const auto& text = rule.get_ref<const std::string&>();
        const auto space = text.find(' ');
        // Exactly one space must be present: "a b" gives the symbols "a" and "b", while "ab" and
        // "a b c" are refused because the split would be missing or ambiguous.
        if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos) {
            throw Invalid("the merge " + Excerpt::quoted(text) + " is not two symbols separated by one space");
        }
        return {text.substr(0, space), text.substr(space + 1)};
    }
    // The pair form needs no separator, so its symbols may contain spaces themselves.
    if (rule.is_array() && rule.size() == 2 && rule[0].is_string() && rule[1].is_string()) {
        return {rule[0].get<std::string>(), rule[1].get<std::string>()};
    }
    throw Invalid("the merge " + Excerpt::ofJSON(rule) + " is neither \"left right\" nor [\"left\", \"right\"]");
}

// Checks the features that are not supported before it touches the vocabulary, so an unsuitable
// model is refused before its entries are copied.
BPEModel readModel(const json& tokenizer)
{
    const json* model = member(tokenizer, "model");
    if (model == nullptr || !model->is_object()) throw Invalid("there is no \"model\"");
    // A model without a type is taken as BPE; only a different type is refused.
    if (const json* type = member(*model, "type"); type != nullptr && *type != "BPE") {
        throw Invalid("the model type " + Excerpt::ofJSON(*type) + " is not supported; only \"BPE\" is");
    }
    requireAbsentOrEmpty(*model, "continuing_subword_prefix");
    requireAbsentOrEmpty(*model, "end_of_word_suffix");
    if (flag(*model, "byte_fallback", false)) throw Invalid("the model's \"byte_fallback\" is not supported");
    const json* vocab = member(*model, "vocab");
    if (vocab == nullptr || !vocab->is_object()) throw Invalid("the model has no \"vocab\" object");
    // Lists and objects are kept to one item more than supported while parsing.
    if (static_cast<std::int64_t>(vocab->size()) > BPEModel::maximumTokenCount) {
        throw Invalid("the vocabulary has more than " + std::to_string(BPEModel::maximumTokenCount) + " entries, the most supported");
    }
    std::vector<std::pair<std::string, std::int64_t>> entries;
    entries.reserve(vocab->size());
    for (const auto& [token, id] : vocab->items())
        entries.emplace_back(token, tokenId(id, "the vocabulary entry " + Excerpt::quoted(token)));
    std::vector<std::pair<std::string, std::string>> rules;
    // Merges are optional; without them the model gets an empty rule list. Their order in the file
    // is kept.
    if (const json* merges = member(*model, "merges")) {
        if (!merges->is_array()) throw Invalid("the model's \"merges\" is not a list");
        if (static_cast<std::int64_t>(merges->size()) > BPEModel::maximumTokenCount) {
            throw Invalid("the model has more than " + std::to_string(BPEModel::maximumTokenCount) + " merges, the most supported");
        }
        rules.reserve(merges->size());
        for (const json& rule : *merges) rules.push_back(mergeRule(rule));
    }
    // The model's constructor reports bad content as std::invalid_argument, which checked() does
    // not catch; rethrown as Invalid, it reaches the caller with the file's name.
    try {
        return BPEModel(std::move(entries), rules);
    } catch (const std::invalid_argument& error) {
        throw Invalid(error.what());
    }
}

AddedToken readAddedToken(const json& entry)
{
    if (!entry.is_object()) throw Invalid("an added token is not an object");
    const json* content = member(entry, "content");
    const json* id = member(entry, "id");
    // A null id or content counts as missing here, because member() hides nulls.
    if (content == nullptr || !content->is_string() || id == nullptr) throw Invalid("an added token lacks its \"id\" or \"content\"");
    const auto text = content->get<std::string>();
    return AddedToken{tokenId(*id, "the added token " + Excerpt::quoted(text)),
                      text,
                      flag(entry, "single_word", false),
                      flag(entry, "lstrip", false),
                      flag(entry, "rstrip", false),
                      flag(entry, "normalized", false),
                      flag(entry, "special", false)};
}

AddedTokens readAddedTokens(const json& tokenizer, const BPEModel& model)
{
    std::vector<AddedToken> tokens;
    if (const json* list = member(tokenizer, "added_tokens")) {
        if (!list->is_array()) throw Invalid("\"added_tokens\" is not a list");
        // Each needs an id of its own.
        if (static_cast<std::int64_t>(list->size()) > BPEModel::maximumTokenCount) {
            throw Invalid("there are more than " + std::to_string(BPEModel::maximumTokenCount) + " added tokens, the most supported");
        }
        for (const json& entry : *list) tokens.push_back(readAddedToken(entry));
    }
    // Runs before the list is moved into AddedTokens, which would leave nothing to compare. If the
    // vocabulary gives id 5 to "a", an added token with id 5 passes with the content "a" and is
    // refused with "b".
    for (const AddedToken& token : tokens) {
        // An added token may also stand in the vocabulary, but under its own text.
        const std::string* inVocabulary = model.idToToken(token.id);
        if (inVocabulary != nullptr && *inVocabulary != token.content) {
            throw Invalid("the id " + std::to_string(token.id) + " is given to both " + Excerpt::quoted(*inVocabulary) + " and " +
                          Excerpt::quoted(token.content));
        }
    }
    // Same translation as for the model: std::invalid_argument becomes Invalid so that the error
    // names the file.
    try {
        return AddedTokens(std::move(tokens));
    } catch (const std::invalid_argument& error) {
        throw Invalid(error.what());
    }
}

ByteLevelPreTokenization readByteLevel(const json& component)
{
    if (typeOf(component) != "ByteLevel") {
        throw Invalid("the pre-tokenizer " + Excerpt::quoted(typeOf(component)) + " is not supported; only \"ByteLevel\" is");
    }
    // The defaults differ: a missing add_prefix_space means no added space, but a missing
    // use_regex means the text is split by the pattern.
    return {flag(component, "add_prefix_space", false), flag(component, "use_regex", true)};
}

// Accepts a ByteLevel component either directly or as the sole entry of a Sequence. A Sequence
// inside a Sequence is refused, since readByteLevel accepts no other type.
ByteLevelPreTokenization readPreTokenizer(const json& tokenizer)
{
    const json* component = member(tokenizer, "pre_tokenizer");
    if (component == nullptr) throw Invalid("there is no \"pre_tokenizer\"; a \"ByteLevel\" one is required");
    if (typeOf(*component) == "Sequence") {
        const json* inner = member(*component, "pretokenizers");
        if (inner == nullptr || !inner->is_array() || inner->size() != 1) {
            throw Invalid("a \"Sequence\" pre-tokenizer must hold exactly one \"ByteLevel\" pre-tokenizer");
        }
        return readByteLevel(inner->front());
    }
    return readByteLevel(*component);
}

// Takes no setting from the decoder; it only makes sure that the tokenizer's fixed byte-level
// decoding is what the file asks for.
void readDecoder(const json& tokenizer)
{
    const json* component = member(tokenizer, "decoder");
    if (component == nullptr || typeOf(*component) != "ByteLevel") throw Invalid("the decoder must be \"ByteLevel\"");
}

// A missing or null normalizer passes. Any other is refused, one without a type through the error
// of typeOf.
void refuseNormalizer(const json& tokenizer)
{
    if (const json* component = member(tokenizer, "normalizer")) {
        throw Invalid("the normalizer " + Excerpt::quoted(typeOf(*component)) + " is not supported");
    }
}

// The ids a tokenizer knows: its added tokens and its vocabulary.
struct KnownIds {
    // Both are references, so this may only be used while the model and the added tokens stay in
    // place, that is, before they are moved into the tokenizer.
    const BPEModel& model;
    const AddedTokens& added;
    [[nodiscard]] bool contains(std::int64_t id) const { return added.byId(id) != nullptr || model.idToToken(id) != nullptr; }
};

// Looks up the ids that a template's token stands for. Each must be in range and belong to the
// vocabulary or the added tokens, so that encoding cannot emit an id the tokenizer is unable to
// name.
std::vector<std::int64_t> templateTokenIds(const json& specialTokens, const std::string& name, const KnownIds& known)
{
    const json* entry = member(specialTokens, name.c_str());
    const json* ids = entry == nullptr ? nullptr : member(*entry, "ids");
    if (ids == nullptr || !ids->is_array())
        throw Invalid("the template token " + Excerpt::quoted(name) + " has no ids in \"special_tokens\"");
    if (ids->size() > maximumTemplateLength) {
        throw Invalid("the template token " + Excerpt::quoted(name) + " has more than " + std::to_string(maximumTemplateLength) + " ids");
    }
    std::vector<std::int64_t> result;
    for (const json& id : *ids) {
        const std::int64_t value = tokenId(id, "the template token " + Excerpt::quoted(name));
        if (!known.contains(value))
            throw Invalid("the template token " + Excerpt::quoted(name) + " has the unknown id " + std::to_string(value));
        result.push_back(value);
    }
    return result;
}

PostProcessingTemplate readTemplate(const json& component, const KnownIds& known)
{
    const json* single = member(component, "single");
    const json* specialTokens = member(component, "special_tokens");
    if (single == nullptr || !single->is_array()) throw Invalid("the \"TemplateProcessing\" post-processor has no \"single\" template");
    // A missing table is no error yet: a template that holds only the sequence needs none, and a
    // SpecialToken item without it is refused below.
    if (specialTokens != nullptr && specialTokens->size() > maximumTemplateLength) {
        throw Invalid("the \"special_tokens\" of the template name more than " + std::to_string(maximumTemplateLength) + " tokens");
    }
    PostProcessingTemplate result;
    // Counts ids over the whole template, since one token may carry many ids and the number of
    // items alone would not bound the total.
    std::size_t idCount = 0;
    for (const json& item : *single) {
        // An item that is not an object skips both lookups and ends in the last branch, whose
        // message quotes it.
        if (const json* sequence = item.is_object() ? member(item, "Sequence") : nullptr) {
            if (member(*sequence, "id") == nullptr || *member(*sequence, "id") != "A") {
                throw Invalid("the \"single\" template may only hold the sequence \"A\"");
            }
            // True marks the slot where the encoded text goes, which has no ids of its own; the
            // special tokens below are stored with false and their ids.
            result.items.push_back({true, {}});
        } else if (const json* special = item.is_object() ? member(item, "SpecialToken") : nullptr) {
            const json* name = member(*special, "id");
            if (name == nullptr || !name->is_string() || specialTokens == nullptr) throw Invalid("a template token has no name");
            result.items.push_back({false, templateTokenIds(*specialTokens, name->get<std::string>(), known)});
            idCount += result.items.back().ids.size();
        } else {
            throw Invalid("the template item " + Excerpt::ofJSON(item) + " is not understood");
        }
        // Every encoding with special tokens copies the template.
        if (result.items.size() > maximumTemplateLength || idCount > maximumTemplateLength) {
            throw Invalid("the \"single\" template is longer than " + std::to_string(maximumTemplateLength) + " items");
        }
    }
    return result;
}

// Returns an empty template when there is no post-processor or when it only holds ByteLevel parts,
// which add no tokens.
PostProcessingTemplate readPostProcessor(const json& tokenizer, const KnownIds& known)
{
    const json* component = member(tokenizer, "post_processor");
    if (component == nullptr) return {};
    // A single component is treated as a list of one, so the loop below serves both forms. The
    // pointers lead into the document, which is not changed meanwhile.
    std::vector<const json*> parts{component};
    if (typeOf(*component) == "Sequence") {
        const json* inner = member(*component, "processors");
        if (inner == nullptr || !inner->is_array()) throw Invalid("a \"Sequence\" post-processor has no \"processors\" list");
        if (inner->size() > maximumTemplateLength) {
            throw Invalid("a \"Sequence\" post-processor has more than " + std::to_string(maximumTemplateLength) + " processors");
        }
        parts.clear();
        for (const json& part : *inner) parts.push_back(&part);
    }
    PostProcessingTemplate result;
    for (const json* part : parts) {
        const std::string& type = typeOf(*part);
        // Once a template has given items, a second TemplateProcessing fails this test, falls to
        // the next branch and is refused there, so two templates are not silently merged or
        // replaced.
        if (type == "TemplateProcessing" && result.items.empty()) {
            result = readTemplate(*part, known);
        } else if (type != "ByteLevel") {
            throw Invalid("the post-processor " + Excerpt::quoted(type) + " is not supported");
        }
    }
    return result;
}

// Only judges the shape of the configuration; none of its values reach the tokenizer. A special
// token may be missing, null, a text, or an object with a text as its content.
void checkConfig(const json& config)
{
    if (!config.is_object()) throw Invalid("the configuration is not a JSON object");
    for (const char* key : {"bos_token", "eos_token", "unk_token", "pad_token"}) {
        const json* token = member(config, key);
        if (token == nullptr || token->is_string()) continue;
        const json* content = token->is_object() ? member(*token, "content") : nullptr;
        if (content == nullptr || !content->is_string())
            throw Invalid(std::string("\"") + key + "\" is neither a text nor an object with a \"content\" text");
    }
}

// Where a value stands in the files, as far as the reader reads them.
enum class Place {
    skipped, // never read: parsed past, not built
    scalar,  // a text, number or flag; a list or object here is kept empty
    tokenizer,
    model,
    vocabulary,
    merges,
    merge,
    addedTokens,
    addedToken,
    // Serves both the top-level pre-tokenizer and the entries of its Sequence, as they are read
    // for the same keys.
    preTokenizer,
    preTokenizers,
    // The decoder or the normalizer, of which only the type is read.
    component,
    postProcessor,
    processors,
    // A part of a post-processor Sequence; unlike postProcessor it cannot hold processors of its
    // own.
    processor,
    templateItems,
    templateItem,
    // The object under "Sequence" or "SpecialToken" that names what the item stands for.
    templateReference,
    specialTokens,
    specialToken,
    ids,
    configuration,
    configurationToken,
};

// Together with isListPlace this tells KeptValues::open whether to descend. Scalar and skipped are
// in neither, so a container found there is not filled, and no place is in both.
bool isObjectPlace(Place place)
{
    switch (place) {
    case Place::tokenizer:
    case Place::model:
    case Place::vocabulary:
    case Place::addedToken:
    case Place::preTokenizer:
    case Place::component:
    case Place::postProcessor:
    case Place::processor:
    case Place::templateItem:
    case Place::templateReference:
    case Place::specialTokens:
    case Place::specialToken:
    case Place::configuration:
    case Place::configurationToken: return true;
    default: return false;
    }
}

bool isListPlace(Place place)
{
    switch (place) {
    case Place::merges:
    // A merge may also be a text; that arrives as a scalar and is stored without this test.
    case Place::merge:
    case Place::addedTokens:
    case Place::preTokenizers:
    case Place::processors:
    case Place::templateItems:
    case Place::ids: return true;
    default: return false;
    }
}

// The place of a member of an object at `place`.
Place memberPlace(Place place, std::string_view key)
{
    const auto oneOf = [key](std::initializer_list<std::string_view> keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // Must list each key that the read functions ask for: one left out here is dropped during the
    // parse, and its reader would see it as missing.
    switch (place) {
    case Place::tokenizer:
        if (key == "model") return Place::model;
        if (key == "added_tokens") return Place::addedTokens;
        if (key == "pre_tokenizer") return Place::preTokenizer;
        if (key == "decoder" || key == "normalizer") return Place::component;
        if (key == "post_processor") return Place::postProcessor;
        return Place::skipped;
    case Place::model:
        if (key == "vocab") return Place::vocabulary;
        if (key == "merges") return Place::merges;
        return oneOf({"type", "continuing_subword_prefix", "end_of_word_suffix", "byte_fallback"}) ? Place::scalar : Place::skipped;
    // The keys are token texts, so any key is accepted and its value should be an id.
    case Place::vocabulary: return Place::scalar;
    case Place::addedToken:
        return oneOf({"content", "id", "single_word", "lstrip", "rstrip", "normalized", "special"}) ? Place::scalar : Place::skipped;
    case Place::preTokenizer:
        if (key == "pretokenizers") return Place::preTokenizers;
        return oneOf({"type", "add_prefix_space", "use_regex"}) ? Place::scalar : Place::skipped;
    case Place::component: return key == "type" ? Place::scalar : Place::skipped;
    case Place::postProcessor:
        if (key == "processors") return Place::processors;
        // A post-processor that is not a Sequence is itself a processor, so it shares the
        // remaining keys.
        [[fallthrough]];
    case Place::processor:
        if (key == "single") return Place::templateItems;
        if (key == "special_tokens") return Place::specialTokens;
        return key == "type" ? Place::scalar : Place::skipped;
    case Place::templateItem: return key == "Sequence" || key == "SpecialToken" ? Place::templateReference : Place::skipped;
    case Place::templateReference: return key == "id" ? Place::scalar : Place::skipped;
    // The keys are the names that template items refer to, so none is singled out.
    case Place::specialTokens: return Place::specialToken;
    case Place::specialToken: return key == "ids" ? Place::ids : Place::skipped;
    case Place::configuration:
        return oneOf({"bos_token", "eos_token", "unk_token", "pad_token"}) ? Place::configurationToken : Place::skipped;
    case Place::configurationToken: return key == "content" ? Place::scalar : Place::skipped;
    default: return Place::skipped;
    }
}

// The place of an item of a list at `place`.
Place itemPlace(Place place)
{
    switch (place) {
    case Place::merges: return Place::merge;
    case Place::addedTokens: return Place::addedToken;
    case Place::preTokenizers: return Place::preTokenizer;
    case Place::processors: return Place::processor;
    case Place::templateItems: return Place::templateItem;
    // Reached for the ids of a template token and for the two symbols of a merge, which are plain
    // values.
    default: return Place::scalar;
    }
}

// The most items or members kept at `place`: one more than the reader accepts,
// so that it can refuse the rest without their being built.
std::size_t capacity(Place place)
{
    constexpr auto tokens = static_cast<std::size_t>(BPEModel::maximumTokenCount);
    switch (place) {
    case Place::vocabulary:
    case Place::merges:
    // The readers refuse a size above the maximum, so the one extra item is what lets them notice;
    // keeping exactly the maximum would pass a truncated list as complete.
    case Place::addedTokens: return tokens + 1;
    // A merge has two symbols. Of a list of five, three are kept, which is enough for the size
    // test to refuse it.
    case Place::merge: return 3;
    case Place::preTokenizers: return 2;
    case Place::processors:
    case Place::templateItems:
    case Place::specialTokens:
    case Place::ids: return maximumTemplateLength + 1;
    // The remaining objects need no limit, because memberPlace keeps only a fixed set of their
    // keys.
    default: return SIZE_MAX;
    }
}

// nlohmann's events turned into the values the reader reads, and only those:
// the value of a key it never reads is parsed past without being built, and a
// list or object is kept to one more item than the reader accepts. Memory
// stays near what is kept, whatever else a file holds, and the time near a
// plain parse (a parser callback would make it quadratic).
class KeptValues {
public:
    explicit KeptValues(Place root) : root_(root) {}

    // Moves the result out, so it is meant to be called once, after a successful parse.
    [[nodiscard]] json take() { return std::move(value_); }
    [[nodiscard]] const std::string& error() const { return error_; }

    bool null() { return scalar(json()); }
    bool boolean(bool value) { return scalar(json(value)); }
    bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
    // The parser reports non-negative integers here and negative ones as number_integer; tokenId
    // handles both kinds.
    bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
    bool number_float(json::number_float_t value, const std::string& /*text*/) { return scalar(json(value)); }
    // Copied, not moved: the parser reuses its buffer for the next text. A text
    // inside a value not read is not copied at all.
    bool string(std::string& value) { return skippedLevels_ > 0 || scalar(json(value)); }
    // The parser's event interface requires this, but JSON text has no binary values.
    bool binary(json::binary_t& /*value*/) { return scalar(json()); }
    bool start_object(std::size_t /*elements*/) { return open(true); }
    bool start_array(std::size_t /*elements*/) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name)
    {
        // Inside a skipped value the innermost open container is an outer one, so handling the key
        // would overwrite that container's pending member.
        if (skippedLevels_ == 0) {
            Open& object = open_.back();
            object.next = memberPlace(object.place, name);
            // A repeated key is let through even when the object is full, because it adds no
            // member: the later value replaces the earlier one, as in a plain parse.
            const bool kept =
                object.next != Place::skipped && (object.value->size() < capacity(object.place) || object.value->contains(name));
            // Creates the member at once as null; the value event that follows fills it through
            // this pointer.
            object.member = kept ? &(*object.value)[name] : nullptr;
        }
        return true;
    }
    bool parse_error(std::size_t /*position*/, const std::string& lastToken, const nlohmann::detail::exception& error)
    {
        // nlohmann quotes the token it stopped in whole, a number or text of
        // the file's size included: only its start is kept.
        const std::string_view message = error.what();
        constexpr std::string_view marker = "; last read: '";
        const auto at = message.find(marker);
        const auto token = at == std::string_view::npos ? at : at + marker.size();
        // The marker test comes first because substr throws for a start past the end. If the token
        // is not found where expected, the whole message is cut to an excerpt instead.
        if (token == std::string_view::npos || message.substr(token, lastToken.size()) != lastToken) {
            error_ = Excerpt::of(message);
            return false;
        }
        // Keeps the text around the token whole, as that holds the position and the reason, and
        // shortens only the token.
        error_ = std::string(message.substr(0, token)) + Excerpt::of(lastToken) + std::string(message.substr(token + lastToken.size()));
        return false;
    }

private:
    // An array or object being filled.
    struct Open {
        // Points into the parent, or to value_ for the root. It stays valid because the parent
        // gets no new item or member until this container is closed.
        json* value = nullptr;
        Place place = Place::skipped;
        // In an object: the value of the last key, when kept, and its place.
        json* member = nullptr;
        Place next = Place::skipped;
    };

    // Where the next value goes and its place; null when it is not kept.
    std::pair<json*, Place> slot()
    {
        // With no container open the value is the root itself.
        if (open_.empty()) return {&value_, root_};
        Open& container = open_.back();
        if (container.value->is_object()) return {container.member, container.next};
        // The list is full, so the value is dropped; if it is a container, open() skips everything
        // inside it.
        if (container.value->size() >= capacity(container.place)) return {nullptr, Place::skipped};
        // Appends a null for the caller to overwrite, which makes the list count the item before
        // its value is known.
        container.value->push_back(nullptr);
        return {&container.value->back(), itemPlace(container.place)};
    }

    bool scalar(json value)
    {
        if (skippedLevels_ == 0) {
            // Stored whatever the place expects, so a number where a list belongs is still there
            // for the reader to refuse by type.
            if (json* target = slot().first) *target = std::move(value);
        }
        return true;
    }

    bool open(bool isObject)
    {
        // Within a skipped value only the depth is tracked. For [[1], 2] the count goes 1, 2, 1,
        // 0, and building resumes after the last bracket.
        if (skippedLevels_ > 0) {
            ++skippedLevels_;
            return true;
        }
        const auto [target, place] = slot();
        // Written even when the contents are skipped, so that the reader sees a list or an object
        // rather than a null, which it would take for a missing value.
        if (target != nullptr) *target = isObject ? json::object() : json::array();
        if (target == nullptr || !(isObject ? isObjectPlace(place) : isListPlace(place))) {
            // Not read, or not what the reader expects there (kept empty for its message).
            skippedLevels_ = 1;
            return true;
        }
        open_.push_back(Open{target, place, nullptr, Place::skipped});
        return true;
    }

    bool close()
    {
        // The parser pairs each end with a start, and open() either raised the count or pushed an
        // entry, so exactly one of them is undone here.
        if (skippedLevels_ > 0) {
            --skippedLevels_;
        } else {
            open_.pop_back();
        }
        return true;
    }

    Place root_;
    json value_;
    // The containers being filled, from the root to the innermost. Skipped ones are not on it.
    std::vector<Open> open_;
    // How many containers are open inside a value that is not kept; 0 means that events are being
    // stored.
    std::size_t skippedLevels_ = 0;
    std::string error_;
};

json parseJSON(std::string_view text, const std::string& name, Place root)
{
    // Judged before parsing: a file of nothing but nested brackets would otherwise build
    // millions of nested values (gigabytes) before its shape could be judged. A parser
    // callback would judge it too, but makes nlohmann's parse quadratic in the values.
    if (jsonNestsDeeperThan(text, maximumNestingDepth)) {
        throw TokenizerFileError(TokenizerFileError::Case::invalid, name,
                                 "nested deeper than " + std::to_string(maximumNestingDepth) + " levels");
    }
    KeptValues kept(root);
    // The handlers for values return true throughout, so a false result comes from parse_error,
    // which has filled in the message.
    if (!json::sax_parse(text, &kept)) {
        throw TokenizerFileError(TokenizerFileError::Case::malformed, name, "not valid JSON (" + kept.error() + ")");
    }
    return kept.take();
}

// Runs a reading step, turning its problems into errors that name the file.
template <typename Step>
auto checked(const std::string& name, Step&& step)
{
    // Json exceptions are caught as well, for an access in a step that meets an unexpected type.
    // Anything else a step throws passes through unchanged.
    try {
        return step();
    } catch (const Invalid& error) {
        throw TokenizerFileError(TokenizerFileError::Case::invalid, name, error.what());
    } catch (const json::exception& error) {
        throw TokenizerFileError(TokenizerFileError::Case::invalid, name, error.what());
    }
}

std::string readFile(const std::filesystem::path& file, std::uintmax_t maximumSize)
{
    try {
        return readRegularFile(file, static_cast<std::size_t>(maximumSize));
    } catch (const RegularFileError& error) {
        // A file over the limit was found and could be opened, so it counts as invalid rather than
        // unreadable.
        if (error.kind() == RegularFileError::Case::tooLarge) {
            throw TokenizerFileError(TokenizerFileError::Case::invalid, file.string(),
                                     "is larger than the " + std::to_string(maximumSize) + " bytes supported");
        }
        throw TokenizerFileError(TokenizerFileError::Case::unreadable, file.string(), error.reason());
    }
}

} // namespace

ByteLevelBPETokenizer parse(std::string_view tokenizerJSON, std::string_view configJSON, const std::string& tokenizerName,
                            const std::string& configName, const std::stop_token& stop)
{
    // Cancellation is checked between the steps, not inside a parse, so a stop request takes
    // effect once the current step is done.
    CancellationError::throwIfRequested(stop);
    const json config = parseJSON(configJSON, configName, Place::configuration);
    // The configuration is judged first, so a bad one is reported before the tokenizer is parsed.
    checked(configName, [&] { checkConfig(config); });
    CancellationError::throwIfRequested(stop);
    const json tokenizer = parseJSON(tokenizerJSON, tokenizerName, Place::tokenizer);
    CancellationError::throwIfRequested(stop);
    return checked(tokenizerName, [&] {
        // An array or a plain value at the root has survived the parse as such, and is refused
        // here before the lookups below would call its parts missing.
        if (!tokenizer.is_object()) throw Invalid("the tokenizer is not a JSON object");
        // The cheap refusals come before the vocabulary and merges are copied into a model.
        refuseNormalizer(tokenizer);
        readDecoder(tokenizer);
        const ByteLevelPreTokenization preTokenization = readPreTokenizer(tokenizer);
        BPEModel model = readModel(tokenizer);
        CancellationError::throwIfRequested(stop);
        AddedTokens added = readAddedTokens(tokenizer, model);
        // KnownIds refers to the two locals and is gone when the call returns, so they are free to
        // be moved on the next line.
        PostProcessingTemplate postProcessing = readPostProcessor(tokenizer, KnownIds{model, added});
        return ByteLevelBPETokenizer(std::move(model), std::move(added), preTokenization, std::move(postProcessing));
    });
}

// Reads both files whole, each under its own size limit, and passes their paths on as the names
// used in errors. The configuration comes first, so a problem with it shows before the tokenizer
// file is loaded.
ByteLevelBPETokenizer read(const std::filesystem::path& tokenizerFile, const std::filesystem::path& configFile, const std::stop_token& stop)
{
    const std::string config = readFile(configFile, maximumConfigFileSize);
    CancellationError::throwIfRequested(stop);
    const std::string tokenizer = readFile(tokenizerFile, maximumFileSize);
    return parse(tokenizer, config, tokenizerFile.string(), configFile.string(), stop);
}

} // namespace platform::TokenizerFileReader
