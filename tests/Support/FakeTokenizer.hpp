#pragma once

// A scripted tokenizer for engine tests that need token texts and word groups
// without loading tokenizer files. Suites that include it link vocalith.

#include "Vocalith/WhisperTokenizer.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

class FakeTokenizer : public vocalith::WhisperTokenizer {
public:
    // texts maps ids to token texts; ids missing from it decode to nothing.
    explicit FakeTokenizer(std::map<std::int64_t, std::string> texts, vocalith::SpecialTokens special = {},
                           std::set<std::int64_t> languageTokens = {})
        : texts_(std::move(texts)),
          special_(special),
          languages_(std::move(languageTokens))
    {
    }

    // Greedy longest match over the token texts; bytes no text covers are skipped.
    std::vector<std::int64_t> encode(const std::string& text) const override
    {
        std::vector<std::int64_t> ids;
        std::size_t at = 0;
        while (at < text.size()) {
            std::int64_t best = -1;
            std::size_t bestLength = 0;
            for (const auto& [id, token] : texts_) {
                if (id < special_.specialTokenBegin && token.size() > bestLength && text.compare(at, token.size(), token) == 0) {
                    best = id;
                    bestLength = token.size();
                }
            }
            if (best < 0) {
                ++at;
                continue;
            }
            ids.push_back(best);
            at += bestLength;
        }
        return ids;
    }

    std::string decode(const std::vector<std::int64_t>& tokens) const override
    {
        std::string text;
        for (auto id : tokens) {
            if (auto found = texts_.find(id); found != texts_.end()) {
                text += found->second;
            }
        }
        return text;
    }

    std::optional<std::int64_t> convertTokenToId(const std::string& token) const override
    {
        for (const auto& [id, text] : texts_) {
            if (text == token) {
                return id;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> convertIdToToken(std::int64_t id) const override
    {
        if (auto found = texts_.find(id); found != texts_.end()) {
            return found->second;
        }
        return std::nullopt;
    }

    const vocalith::SpecialTokens& specialTokens() const override { return special_; }
    const std::set<std::int64_t>& allLanguageTokens() const override { return languages_; }

    // The space rule without Unicode grouping: every id is a sub-word; a special
    // id, a text with a leading space or the first sub-word starts a new word.
    vocalith::WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override
    {
        vocalith::WordTokens result;
        for (auto id : tokenIds) {
            std::string text = decode({id});
            bool startsWord = result.words.empty() || id >= special_.specialTokenBegin || (!text.empty() && text.front() == ' ');
            if (startsWord) {
                result.words.push_back(text);
                result.wordTokens.push_back({id});
            } else {
                result.words.back() += text;
                result.wordTokens.back().push_back(id);
            }
        }
        return result;
    }

private:
    std::map<std::int64_t, std::string> texts_;
    vocalith::SpecialTokens special_;
    std::set<std::int64_t> languages_;
};

} // namespace testsupport
