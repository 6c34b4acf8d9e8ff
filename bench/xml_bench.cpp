// Building the XML element tree from a ~20 MB document, compared with expat itself doing
// nothing in its callbacks (same document, same run): the ratio says what the tree costs on top
// of tokenising. Also the compact writer's throughput on the same tree.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

#include "bench/ratio_reporter.h"
#include "common/xml/xml_dom_parser.h"

namespace {

// A catalogue of entries with attributes, nested elements, text with entities and the
// indentation whitespace real files have.
const std::string& document() {
  static const std::string doc = [] {
    std::string d = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<catalog version=\"3.2.0.1\">\n";
    for (int i = 0; d.size() < 20u * 1024 * 1024; ++i) {
      const std::string n = std::to_string(i);
      d += "  <item id=\"" + n + "\" name=\"file_" + n + ".dat\" kind=\"" + (i % 3 ? "file" : "folder") +
           "\">\n"
           "    <title>Entry number " + n + " &amp; friends</title>\n"
           "    <size unit=\"bytes\">" + std::to_string(i * 7919 % 1000003) + "</size>\n"
           "    <tags><tag>alpha</tag><tag>beta</tag><tag>gamma</tag></tags>\n"
           "    <desc>A longer piece of description text that describes entry " + n +
           " in some detail, as update descriptions and layouts do.</desc>\n"
           "    <empty/>\n"
           "  </item>\n";
    }
    d += "</catalog>\n";
    return d;
  }();
  return doc;
}

void XMLCALL no_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL no_end(void*, const XML_Char*) {}
void XMLCALL no_text(void*, const XML_Char*, int) {}

void BM_ExpatEmptyCallbacks(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, no_start, no_end);
    XML_SetCharacterDataHandler(p, no_text);
    bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    if (!ok) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ExpatEmptyCallbacks)->Unit(benchmark::kMillisecond);

template <typename Ch>
void BM_DomBuild(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    qv::xml::basic_xml_dom_parser<Ch> parser;
    parser.create();
    bool ok = parser.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true);
    if (!ok) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parser.result());
    state.PauseTiming();  // freeing the tree is not building it
    parser.create();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK_TEMPLATE(BM_DomBuild, char)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DomBuild, char16_t)->Unit(benchmark::kMillisecond);

void BM_DomBuildAndFree(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    qv::xml::xml_dom_parser parser;
    parser.create();
    bool ok = parser.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true);
    if (!ok) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DomBuildAndFree)->Unit(benchmark::kMillisecond);

template <typename Ch>
void BM_CompactWriter(benchmark::State& state) {
  const std::string& doc = document();
  qv::xml::basic_xml_dom_parser<Ch> parser;
  parser.create();
  if (!parser.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true)) {
    state.SkipWithError("parse failed");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = parser.result()->xml();
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK_TEMPLATE(BM_CompactWriter, char)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CompactWriter, char16_t)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qv_bench::run_with_ratios(argc, argv,
                                   {{"BM_DomBuild<char>", "BM_ExpatEmptyCallbacks", 0.7},
                                    {"BM_DomBuild<char16_t>", "BM_ExpatEmptyCallbacks", 0.7},
                                    {"BM_DomBuildAndFree", "BM_ExpatEmptyCallbacks", 0.7}});
}
