// Tovrin.ORN.Asyn.Image through the real runtime and registration.
#include "setup/scriptlib/async/asyn_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/text.h"
#include "sdk/graphic/test_images.h"
#include "sdk/graphic_plus/icon_block.h"
#include "setup/scriptlib/async/asyn_image_xml_test_host.h"

namespace Tovrin::ORN::test {
namespace {

namespace img = test_images;

// The colours are fully opaque ARGB values, and the expected strings show the first pixel as %08X,
// so kGreen appears there as "FF00FF00".
constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

// Gives w*h pixels of one colour, with the product computed in size_t.
img::pixels solid(int w, int h, std::uint32_t argb) {
  return img::pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), argb);
}
// Converts a native path to the UTF-16 form the loaders and ChooseIconLoader take.
std::u16string wide(const std::string& native) { return platform::from_native_path(native); }

class AsynImage : public AsynScriptTest {
 protected:
  void SetUp() override {
    AsynScriptTest::SetUp();
    // `queued` gives 'queued' only for code 0 with a positive id; anything else comes back as
    // "code,id", such as "50,0", so a failed check shows the real answer.
    ASSERT_TRUE(rt.run(R"(
      function queued(code, id) return code == 0 and id > 0 and 'queued' or pair_text(code, id) end
      image = GetObject("Tovrin.ORN.Asyn.Image")
    )")) << rt.error;
  }
  // A file of the prefix (content "" leaves it missing); its path as scripts give it.
  std::string file(const std::string& name, const std::string& content) {
    if (!content.empty()) qv_test::write_file(path(name), content);
    // The quoted Lua literal is returned whether or not the file was written.
    return lua_quote(platform::utf16_to_utf8(wide(path(name))));
  }
  // The default side of 8 is why the final bitmap check expects "8x8".
  std::string png(std::uint32_t argb, int side = 8) { return img::png(side, side, solid(side, side, argb)); }
  // The icon holds two images, a 16x16 DIB and a 32x32 PNG, both of one colour; the loads ask for
  // 24, and every expected size is 24x24.
  std::string ico(std::uint32_t argb) {
    return img::ico({{16, 16, 32, img::icon_dib(16, 16, 32, solid(16, 16, argb))},
                     {32, 32, 32, img::png(32, 32, solid(32, 32, argb))}});
  }
  // A program file with a blue icon stamped on it.
  std::string stamped_program(const std::string& name) {
    // The content is not a real program, so any icon found in it comes from the stamp alone.
    const std::string p = file(name,
                               "\x7f"
                               "ELF not really a program");
    EXPECT_TRUE(qv_icon_block::stamp_icon(wide(path(name)), ico(kBlue)));
    return p;
  }
  // The first result's arguments as one line: type of the object, its size and first pixel,
  // success, user value, cancelled, argument count, and whether it ran on this thread.
  std::string first_result() {
    // A userdata result shows as its size and first pixel, and any other value through tostring;
    // "n=" counts the arguments, so a missing trailing nil shows up.
    return rt.eval(R"((function(r)
      local o = r[1]
      local shape = type(o) == 'userdata' and (size_text(o:GetSize()) .. ' ' .. string.format('%08X', o:GetPixel(0, 0))) or tostring(o)
      return shape .. ' ' .. tostring(r[2]) .. ' ' .. tostring(r[3]) .. ' ' .. tostring(r[4]) .. ' n=' .. r.n ..
             (r.thread == thread_id() and ' ui' or ' elsewhere')
    end)(results[1]))");
  }
};

// Each expected line reads: object or nil, success, user value 'u', cancelled false, four
// arguments, and the callback ran on the test's own thread.
TEST_F(AsynImage, BitmapsFromFiles) {
  struct row {
    const char* name;
    std::string content;  // "" for a missing file
    const char* colour;   // the script's colour argument
    const char* expected;
  };
  const std::string good_png = img::png(5, 2, solid(5, 2, kGreen));
  const row rows[] = {
      {"png as ARGB32", good_png, "32", "5x2 FF00FF00 true u false n=4 ui"},
      {"png as RGB24", good_png, "24", "5x2 FF00FF00 true u false n=4 ui"},
      {"bmp 24 bits", img::bmp(4, 3, 24, solid(4, 3, kRed)), "24", "4x3 FFFF0000 true u false n=4 ui"},
      {"bmp 32 bits", img::bmp(4, 3, 32, solid(4, 3, kBlue), true), "32", "4x3 FF0000FF true u false n=4 ui"},
      {"damaged png", good_png.substr(0, good_png.size() - 20), "32", "nil false u false n=4 ui"},
      {"damaged bmp", img::bmp(40, 30, 24, solid(40, 30, kRed)).substr(0, 300), "24",
       "nil false u false n=4 ui"},
      {"not an image", "plain text", "32", "nil false u false n=4 ui"},
      {"missing", "", "32", "nil false u false n=4 ui"},
      {"unknown colour type", good_png, "7", "nil false u false n=4 ui"},
  };
  // The row counter gives each row its own file, so no row reads a file written by another.
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string p = file("bitmap" + std::to_string(n++) + ".img", r.content);
    // Clearing results makes results[1] this row's callback.
    ASSERT_TRUE(rt.run("results = {}"));
    EXPECT_EQ(rt.eval("image:AsynLoadBitmapFromFile(" + p + ", " + r.colour + ", record, 'u')", "queued"),
              "queued");
    // The callback arrives only while the UI thread's loop is pumped, which wait_results does.
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(first_result(), r.expected);
  }
}

TEST_F(AsynImage, IconsAlongTheExtensionTable) {
  struct row {
    const char* name;
    std::string path;
    IconLoader loader;
    const char* expected;
  };
  // Colours tell the loaders apart: the stamped program's icon is blue, icon files red, PNG
  // files green. A PNG file named .exe or .ico shows whether the extended loader came second.
  const row rows[] = {
      {"program with a stamped icon", stamped_program("app.exe"), IconLoader::module_file,
       "24x24 FF0000FF true u false n=4 ui"},
      {"upper-case extension", stamped_program("APP2.EXE"), IconLoader::module_file,
       "24x24 FF0000FF true u false n=4 ui"},
      {"the built client", lua_quote(platform::utf16_to_utf8(wide(qv_test::out_dir() + "/QVBexmere.exe"))),
       IconLoader::module_file, "24x24"},
      {"program without an icon falls back to the extended loader", file("image.exe", png(kGreen)),
       IconLoader::module_file, "24x24 FF00FF00 true u false n=4 ui"},
      {"program with neither",
       file("plain.exe",
            "\x7f"
            "ELF"),
       IconLoader::module_file, "nil false u false n=4 ui"},
      {"icon file", file("red.ico", ico(kRed)), IconLoader::icon_file, "24x24 FFFF0000 true u false n=4 ui"},
      {"upper-case icon file", file("RED2.ICO", ico(kRed)), IconLoader::icon_file,
       "24x24 FFFF0000 true u false n=4 ui"},
      {"icon file that is no icon: no fallback", file("green.ico", png(kGreen)), IconLoader::icon_file,
       "nil false u false n=4 ui"},
      {"png", file("green.png", png(kGreen)), IconLoader::extended, "24x24 FF00FF00 true u false n=4 ui"},
      {"icon content under another name", file("red.dat", ico(kRed)), IconLoader::extended,
       "24x24 FFFF0000 true u false n=4 ui"},
      {"missing program", file("gone.exe", ""), IconLoader::extended, "nil false u false n=4 ui"},
      {"missing icon file", file("gone.ico", ""), IconLoader::extended, "nil false u false n=4 ui"},
      {"missing png", file("gone.png", ""), IconLoader::extended, "nil false u false n=4 ui"},
  };
  // Each row first checks the loader choice, then the result of the load itself.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The loader choice itself, on the path the script gave.
    ASSERT_TRUE(rt.run("p = " + r.path));
    // The path is read back from the script after Lua has unquoted it, so ChooseIconLoader sees
    // exactly what the load receives.
    EXPECT_EQ(ChooseIconLoader(platform::utf8_to_utf16(rt.eval("p"))), r.loader);
    ASSERT_TRUE(rt.run("results = {}"));
    EXPECT_EQ(rt.eval("image:AsynLoadIconFromFile(p, 24, 24, record, 'u')", "queued"), "queued");
    ASSERT_TRUE(wait_results(1));
    const std::string got = first_result();
    // Only the start of the result is compared, so a row such as the built client can check the
    // size alone.
    EXPECT_EQ(got.substr(0, std::string(r.expected).size()), r.expected) << got;
  }
}

TEST_F(AsynImage, LoadBitmapFromFileIsSynchronous) {
  const std::string good = file("s.png", img::png(3, 7, solid(3, 7, kRed)));
  EXPECT_EQ(rt.eval("image:LoadBitmapFromFile(" + good + ", 32):GetSize()", "size_text"), "3x7");
  EXPECT_EQ(rt.eval(R"(string.format('%08X', image:LoadBitmapFromFile()" + good + ", 24):GetPixel(2, 6))"),
            "FFFF0000");
  EXPECT_EQ(rt.eval("image:LoadBitmapFromFile(" + file("bad.png", "\x89PNG broken") + ", 32)"), "nil");
  EXPECT_EQ(rt.eval("image:LoadBitmapFromFile(" + file("none.png", "") + ", 32)"), "nil");
  // Colour type 5 is not accepted, so even a good PNG gives nil.
  EXPECT_EQ(rt.eval("image:LoadBitmapFromFile(" + good + ", 5)"), "nil");
  // Nothing went through the pool.
  EXPECT_EQ(result_count(), 0);
  // The script object holds its own reference: the native one was given back, and the object
  // still reads after a full collection of everything else.
  ASSERT_TRUE(rt.run("keep = image:LoadBitmapFromFile(" + good + ", 32); collectgarbage('collect')"));
  // Reading the object after the collection shows it kept the bitmap alive without the native
  // reference.
  EXPECT_EQ(rt.eval("keep:GetSize()", "size_text"), "3x7");
  ASSERT_TRUE(rt.run("keep = nil"));
}

// The 120 loads cycle over the three paths with i % 3 + 1 and ask for width 16 + i % 5, so each
// result's width matches its user value; for example, i = 7 asks for 18.
TEST_F(AsynImage, ManyIconLoadsAtOnceEachCallBackOnce) {
  const std::string ico_path = file("many.ico", ico(kRed));
  const std::string png_path = file("many.png", png(kGreen));
  const std::string exe_path = stamped_program("many.exe");
  ASSERT_TRUE(rt.run("paths = {" + ico_path + ", " + png_path + ", " + exe_path + "}"));
  ASSERT_TRUE(rt.run(R"(
    ids = {}
    for i = 1, 120 do
      local code, id = image:AsynLoadIconFromFile(paths[i % 3 + 1], 16 + i % 5, 16, record, i)
      assert(code == 0 and id > 0 and not ids[id])
      ids[id] = true
    end
  )")) << rt.error;
  // Callbacks are awaited for up to 60000 ms.
  ASSERT_TRUE(wait_results(120, 60000));
  // Pumping 100 ms longer gives any surplus callback time to arrive, so a surplus would show in
  // the count that follows.
  qv_test::pump_for(100);  // nothing more arrives
  // A result counts as bad if it repeats a user value, ran off the UI thread, reports failure or
  // cancellation, or has the wrong width.
  EXPECT_EQ(rt.eval(R"((function()
    local seen, bad = {}, 0
    for _, r in ipairs(results) do
      if seen[r[3]] or r.thread ~= thread_id() or r[2] ~= true or r[4] ~= false then bad = bad + 1 end
      seen[r[3]] = true
      local w = r[1]:GetSize()
      if w ~= 16 + r[3] % 5 then bad = bad + 1 end
    end
    return #results .. ' ' .. bad
  end)())"),
            "120 0");
}

// The three callbacks are a string, a number and a function that raises an error; each failure
// must reach the error handler once, under its operation's context.
TEST_F(AsynImage, CallbackErrorsAreReportedUnderTheBindingNames) {
  const std::string p = file("e.png", png(kGreen));
  ASSERT_TRUE(rt.run("image:AsynLoadBitmapFromFile(" + p + ", 32, 'not a function')"));
  ASSERT_TRUE(rt.run("image:AsynLoadIconFromFile(" + p + ", 16, 16, 42)"));
  ASSERT_TRUE(rt.run("image:AsynLoadIconFromFile(" + p + ", 16, 16, function() error('inside') end)"));
  ASSERT_TRUE(qv_test::pump_until([] { return routed_errors().size() >= 3; }));
  std::vector<std::string> got = routed_errors();
  // Sorted, because workers can finish in any order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"LuaAsynLoadBitmapFromFileCallBack::OnLoadBitmapFromFileComplete",
                                           "LuaAsynLoadIconFromFile::OnLoadIconFromFile",
                                           "LuaAsynLoadIconFromFile::OnLoadIconFromFile"}));
}

TEST_F(AsynImage, WithoutAControllerNothingIsQueued) {
  const std::string p = file("n.png", png(kGreen));
  // Shutdown(false) leaves no controller, so the calls below have nothing to queue on; the next
  // test's SetUp creates a new one.
  AsynOPControler::Shutdown(false);
  EXPECT_EQ(rt.eval("image:AsynLoadBitmapFromFile(" + p + ", 32, record, 1)", "pair_text"), "50,0");
  EXPECT_EQ(rt.eval("image:AsynLoadIconFromFile(" + p + ", 16, 16, record, 1)", "pair_text"), "50,0");
  // Called on anything but the object: the same answer.
  EXPECT_EQ(rt.eval("image.AsynLoadIconFromFile({}, " + p + ", 16, 16, record, 1)", "pair_text"), "50,0");
  // The pump gives any stray callback time to arrive, so a count of 0 afterwards means none was
  // made.
  qv_test::pump_for(100);
  EXPECT_EQ(result_count(), 0);
  // The synchronous load needs no controller.
  EXPECT_EQ(rt.eval("image:LoadBitmapFromFile(" + p + ", 32):GetSize()", "size_text"), "8x8");
}

}  // namespace
}  // namespace Tovrin::ORN::test
