// Hostile project documents: each is generated, then loaded or refused by the
// document reader with the loader's node limit, and its CPU time printed
// beside the reader's parse of a real-shaped project (the long project of the
// timeline benchmarks) of the same size, measured in the same run. The goal is
// a small constant ratio for every input, whatever it holds.
//
//   HostileDocumentBench [probe ...]   runs the named probes only (all by default;
//                                      "real" for the real-shaped projects alone)
//
// Run one probe at a time under `timeout` to cap a build that is slow on it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "LongProject.hpp"
#include "Platform/XML/XMLDocument.hpp"
#include "ProcessTimes.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"

namespace {

using platform::XMLDocument;
using platform::XMLError;

std::string numbered(const std::string& format, std::size_t count, std::size_t from = 0)
{
    std::string text;
    const std::size_t at = format.find('#');
    for (std::size_t i = from; i < from + count; ++i) {
        text += format.substr(0, at) + std::to_string(i) + format.substr(at + 1);
    }
    return text;
}

std::string repeated(const std::string& item, std::size_t count)
{
    std::string text;
    text.reserve(item.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += item;
    }
    return text;
}

// The characters the probes use, in code page 37.
std::string ebcdic(const std::string& ascii)
{
    std::string bytes;
    for (const char c : ascii) {
        if (c >= '0' && c <= '9') {
            bytes += static_cast<char>(0xF0 + (c - '0'));
        } else if (c >= 'a' && c <= 'i') {
            bytes += static_cast<char>(0x81 + (c - 'a'));
        } else {
            switch (c) {
            case '<': bytes += '\x4C'; break;
            case '>': bytes += '\x6E'; break;
            case '=': bytes += '\x7E'; break;
            case '"': bytes += '\x7F'; break;
            case '/': bytes += '\x61'; break;
            case '?': bytes += '\x6F'; break;
            case ' ': bytes += '\x40'; break;
            default: bytes += '\x6F'; break;
            }
        }
    }
    return bytes;
}

// "~" stands for U+4E3E, one of whose bytes is ">".
std::string utf16LE(const std::string& ascii)
{
    std::string bytes;
    for (const char c : ascii) {
        if (c == '~') {
            bytes += "\x3E\x4E";
        } else {
            bytes += c;
            bytes += '\0';
        }
    }
    return bytes;
}

struct Probe {
    const char* name;
    std::function<std::string()> make;
};

std::vector<Probe> probes()
{
    const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n";
    return {
        {"ibm037-1M-attributes",
         [] { return "<?xml version=\"1.0\" encoding=\"IBM037\"" + ebcdic("?><a" + numbered(" a#=\"\"", 1'000'000) + "/>"); }},
        // "=" and the quotes in base64 (+AD0AIgAi- is `=""`).
        {"utf7-1M-attributes", [] { return "<?xml version=\"1.0\" encoding=\"UTF-7\"?><a" + numbered(" a#+AD0AIgAi-", 1'000'000) + "/>"; }},
        // Names of JIS X 0208 0x303E, whose second byte is ">".
        {"iso2022jp-160k-attributes",
         [] { return "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><a" + numbered(" \x1b$B0>\x1b(B#=\"\"", 160'000) + "/>"; }},
        {"utf16le-in-ascii-prolog-200k-attributes",
         [] { return "<?xml version=\"1.0\" encoding=\"UTF-16LE\"" + utf16LE("?><a" + numbered(" ~#=\"\"", 200'000) + "/>"); }},
        {"attlist-200k-defaults", [] { return "<!DOCTYPE a [" + numbered("<!ATTLIST a d# CDATA 'v'>", 200'000) + "]><a/>"; }},
        {"attlist-1M-defaults", [] { return "<!DOCTYPE a [" + numbered("<!ATTLIST a d# CDATA 'v'>", 1'000'000) + "]><a/>"; }},
        {"attlist-2MB-elements", [] { return "<!DOCTYPE a [" + numbered("<!ATTLIST u# a CDATA 'v'>", 80'000) + "]><a/>"; }},
        {"attlist-3MB-elements", [] { return "<!DOCTYPE a [" + numbered("<!ATTLIST u# a CDATA 'v'>", 120'000) + "]><a/>"; }},
        {"24MB-distinct-element-names", [prolog] { return prolog + "<fcpxml>" + numbered("<n#/>", 2'000'000, 1'000'000) + "</fcpxml>"; }},
        // 250 nested elements of 999 prefixes each (a URI of their own per level),
        // then 9 million empty elements inside.
        {"250k-namespace-declarations-9M-elements",
         [] {
             std::string text;
             for (int level = 0; level < 250; ++level) {
                 text += "<e" + numbered(" xmlns:p#=\"u" + std::to_string(level) + "\"", 999) + ">";
             }
             return text + repeated("<x/>", 9'000'000) + repeated("</e>", 250);
         }},
        {"cdata-with-2000-signs", [prolog] { return prolog + "<fcpxml><![CDATA[a<b" + std::string(2000, '=') + "]]></fcpxml>"; }},
        // What the reader still accepts at its bounds, near the loader's node limit.
        {"bound-64-defaults-9.9M-elements",
         [] {
             return "<!DOCTYPE r [<!ATTLIST a" + numbered(" d# CDATA 'v'", XMLDocument::maximumDeclarations) + ">]><r>" +
                    repeated("<a/>", 9'900'000) + "</r>";
         }},
        {"bound-most-attributes-near-the-node-limit",
         [] {
             const std::size_t elements = velmora::FCPXMLDocument::maximumNodes / (2 * XMLDocument::maximumAttributes + 1) - 1;
             return "<r>" + repeated("<a" + numbered(" a#=\"\"", XMLDocument::maximumAttributes) + "/>", elements) + "</r>";
         }},
        {"bound-9900-names-9M-uses",
         [] {
             std::string text = "<r>" + numbered("<n#/>", 9'900);
             for (std::size_t i = 0; i < 9'000'000; ++i) {
                 text += "<n" + std::to_string(i * 7919 % 9'900) + "/>";
             }
             return text + "</r>";
         }},
        {"bound-64-namespaces-9M-elements",
         [] {
             std::string text = "<r" + numbered(" xmlns:p#=\"u\"", XMLDocument::maximumNamespaceDeclarations) + ">";
             return text + repeated("<x/><p0:x/>", 4'500'000) + "</r>";
         }},
        // Past its first error libxml2 parses on without telling any handler.
        {"error-then-50k-namespace-declarations",
         [] {
             std::string text = "<r>&#1;";
             for (int level = 0; level < 250; ++level) {
                 text += "<e" + numbered(" xmlns:p#=\"u" + std::to_string(level) + "\"", 200) + ">";
             }
             return text + repeated("<x/>", 9'000'000);
         }},
        // The text of an entity is parsed where it is referenced, from memory.
        {"entity-with-an-error-then-50k-namespace-declarations",
         [] {
             std::string entity = "&undeclared;";
             for (int level = 0; level < 250; ++level) {
                 entity += "<e" + numbered(" xmlns:p#='u" + std::to_string(level) + "'", 200) + ">";
             }
             return "<!DOCTYPE r [<!ENTITY e \"" + entity + repeated("<x/>", 100'000) + repeated("</e>", 250) + "\">]><r>&e;</r>";
         }},
        {"cdata-ended-by-an-error-before-1M-attributes",
         [] { return "<r><![CDATA[\x01<a" + numbered(" a#=\"\"", 1'000'000) + "/>]]></r>"; }},
    };
}

// CPU seconds of one load; the outcome in `outcome`.
double timedLoad(const std::string& bytes, std::string& outcome)
{
    const double start = benchtiming::processCPUSeconds();
    try {
        const XMLDocument document = XMLDocument::parse(bytes, velmora::FCPXMLDocument::maximumNodes);
        outcome = "loaded";
    } catch (const XMLError& error) {
        outcome = std::string("refused: ") + error.what();
    }
    return benchtiming::processCPUSeconds() - start;
}

// The reader's parse of the long project closest in size to `bytes`, best of three.
double referenceParse(std::size_t bytes)
{
    static std::map<int, double> measured;
    const std::size_t perClip = longProject(101).size() - longProject(100).size();
    const int clips = std::max(1, static_cast<int>(bytes / perClip));
    const auto known = measured.find(clips);
    if (known != measured.end()) {
        return known->second;
    }
    const std::string project = longProject(clips);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        std::string outcome;
        best = std::min(best, timedLoad(project, outcome));
    }
    return measured[clips] = best;
}

// The reader's parse of real-shaped projects (no node limit) beside libxml2's
// bare parse of the same bytes: what the reader adds to libxml2's own work.
void realProjects()
{
    std::printf("\n%-42s %10s %12s %12s %8s\n", "real-shaped project", "MB", "reader s", "libxml2 s", "ratio");
    for (const int clips : {27, 2000, 230'000}) {
        const std::string project = longProject(clips);
        const int runs = clips > 10'000 ? 1 : 5;
        double reader = 1e9;
        double bare = 1e9;
        for (int i = 0; i < runs; ++i) {
            double start = benchtiming::processCPUSeconds();
            {
                const XMLDocument document = XMLDocument::parse(project);
            }
            reader = std::min(reader, benchtiming::processCPUSeconds() - start);
            start = benchtiming::processCPUSeconds();
            xmlFreeDoc(xmlReadMemory(project.data(), static_cast<int>(project.size()), nullptr, nullptr, XML_PARSE_NONET));
            bare = std::min(bare, benchtiming::processCPUSeconds() - start);
        }
        std::printf("%-42s %10.2f %12.4f %12.4f %8.2f\n", (std::to_string(clips) + " clips").c_str(),
                    static_cast<double>(project.size()) / 1e6, reader, bare, reader / bare);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> chosen(argv + 1, argv + argc);
    std::printf("%-42s %10s %12s %12s %8s  %s\n", "probe", "MB", "load CPU s", "reference s", "ratio", "outcome");
    for (const Probe& probe : probes()) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), probe.name) == chosen.end()) {
            continue;
        }
        const std::string bytes = probe.make();
        std::string outcome;
        const double seconds = timedLoad(bytes, outcome);
        const double reference = referenceParse(bytes.size());
        if (outcome.size() > 110) {
            outcome = outcome.substr(0, 110) + "...";
        }
        std::printf("%-42s %10.2f %12.4f %12.4f %8.2f  %s\n", probe.name, static_cast<double>(bytes.size()) / 1e6, seconds, reference,
                    seconds / reference, outcome.c_str());
        std::fflush(stdout);
    }
    if (chosen.empty() || std::find(chosen.begin(), chosen.end(), "real") != chosen.end()) {
        realProjects();
    }
    return 0;
}
