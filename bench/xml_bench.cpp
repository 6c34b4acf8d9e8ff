// Building the XML element tree from a ~20 MB document, compared with expat itself doing
// nothing in its callbacks (same document, same run): the ratio says what the tree costs on top
// of tokenising. Also the compact writer's throughput on the same tree, and documents made of
// one long token: a text run of 1 to 64 MB gathered from millions of pieces (the same rate at
// every size shows linear time) and a 64 MB attribute, from memory and from a file.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <filesystem>
#include <random>
#include <string>

#include "bench/ratio_reporter.h"
#include "common/xml/xml_dom_parser.h"
#include "common/xml/xml_test_documents.h"
#include "platform/file_stream.h"
#include "platform/text.h"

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
           "    <title>Entry number " +
           n +
           " &amp; friends</title>\n"
           "    <size unit=\"bytes\">" +
           std::to_string(i * 7919 % 1000003) +
           "</size>\n"
           "    <tags><tag>alpha</tag><tag>beta</tag><tag>gamma</tag></tags>\n"
           "    <desc>A longer piece of description text that describes entry " +
           n +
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

// ---- one long token ----------------------------------------------------------------------

// A description whose text is `megabytes` MB of 64-byte lines: expat reports each line and each
// line end apart, so the run grows from two pieces per line.
const std::string& long_text_document(std::int64_t megabytes) {
  static std::string doc;
  static std::int64_t made = -1;
  if (made != megabytes) {
    std::string line = qv::xml::test_documents::plain_text(63) + "\n";
    std::string text;
    text.reserve(static_cast<std::size_t>(megabytes) << 20);
    while (text.size() < (static_cast<std::size_t>(megabytes) << 20)) text += line;
    doc = qv::xml::test_documents::update_description(text);
    made = megabytes;
  }
  return doc;
}

const std::string& long_attribute_document() {
  static const std::string doc =
      qv::xml::test_documents::hostile_description(qv::xml::test_documents::hostile::long_attribute);
  return doc;
}

void expat_no_op(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, no_start, no_end);
    XML_SetCharacterDataHandler(p, no_text);
    bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    if (!ok) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

template <typename Ch>
void dom_build(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    qv::xml::basic_xml_dom_parser<Ch> parser;
    parser.create();
    if (!parser.parse(doc.data(), static_cast<std::ptrdiff_t>(doc.size()), true))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parser.result());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_ExpatLongText(benchmark::State& state) { expat_no_op(state, long_text_document(state.range(0))); }
template <typename Ch>
void BM_LongTextRun(benchmark::State& state) {
  dom_build<Ch>(state, long_text_document(state.range(0)));
}
BENCHMARK(BM_ExpatLongText)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LongTextRun, char)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LongTextRun, char16_t)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// Expat copies a whole attribute value into its own pool one character at a time: seconds for
// 64 MB, a floor no tree can go below.
void BM_ExpatLongAttribute(benchmark::State& state) { expat_no_op(state, long_attribute_document()); }
template <typename Ch>
void BM_LongAttribute(benchmark::State& state) {
  dom_build<Ch>(state, long_attribute_document());
}
BENCHMARK(BM_ExpatLongAttribute)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_TEMPLATE(BM_LongAttribute, char)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_TEMPLATE(BM_LongAttribute, char16_t)->Unit(benchmark::kMillisecond)->Iterations(2);

// From a file, read in 16 KB blocks: fed to expat block by block, the attribute would be
// tokenised again from its start at every block.
void BM_LongAttributeFromFile(benchmark::State& state) {
  const std::string& doc = long_attribute_document();
  const auto path = std::filesystem::temp_directory_path() /
                    ("qv_xml_bench_" + std::to_string(std::random_device()()) + ".xml");
  const std::u16string wide_path = platform::utf8_to_utf16(path.string());
  if (!platform::write_file_replacing(wide_path, doc)) {
    state.SkipWithError("cannot write the document");
    return;
  }
  for (auto _ : state) {
    qv::xml::wxml_dom_parser parser;
    if (!parser.load_from_file(wide_path)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parser.result());
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_LongAttributeFromFile)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  return qv_bench::run_with_ratios(
      argc, argv,
      {{"BM_DomBuild<char>", "BM_ExpatEmptyCallbacks", 0.7},
       {"BM_DomBuild<char16_t>", "BM_ExpatEmptyCallbacks", 0.7},
       {"BM_DomBuildAndFree", "BM_ExpatEmptyCallbacks", 0.7},
       {"BM_LongTextRun<char>/1", "BM_ExpatLongText/1", 0.6},
       {"BM_LongTextRun<char>/4", "BM_ExpatLongText/4", 0.6},
       {"BM_LongTextRun<char>/16", "BM_ExpatLongText/16", 0.6},
       {"BM_LongTextRun<char>/64", "BM_ExpatLongText/64", 0.6},
       {"BM_LongTextRun<char16_t>/64", "BM_ExpatLongText/64", 0.6},
       {"BM_LongAttribute<char>/iterations:2", "BM_ExpatLongAttribute/iterations:2", 0.6},
       {"BM_LongAttribute<char16_t>/iterations:2", "BM_ExpatLongAttribute/iterations:2", 0.6},
       {"BM_LongAttributeFromFile/iterations:2", "BM_ExpatLongAttribute/iterations:2", 0.6}});
}
