/*
 * Holds the registration table: one row per registration step with its number, subject, function
 * and the script names it makes reachable. registration_table exposes the array read-only, and
 * register_script_classes calls each row's function with the same environment and Lua state, top
 * to bottom, so a row runs after every row above it. Row 5 lists no names because its function
 * creates the asynchronous controller and registers no name. Rows 2, 4 and 6 to 10 leave each
 * name's joined flag at its default false and rely on the row's own flag.
 */
#include "setup/host/registration.h"

namespace setup_host {
namespace {

using K = script_name_kind;

// Row 1 is registered in parts, so each name carries its own joined flag; all are true here, as is
// the row's flag. A class and its .factory come in pairs: the class is reached through its
// metatable, the factory through GetObject.
constexpr script_name kRow1[] = {
    {"qv.config.config", K::script_class, true},
    {"qv.config.config.factory", K::global_object, true},
    {"qv.filesystem.dir_utility", K::global_object, true},
    {"qv.filesystem.disk_utility", K::global_object, true},
    {"qv.filesystem.file_utility", K::global_object, true},
    {"qv.filesystem.path_utility", K::global_object, true},
    {"qv.pathsystem.path_utility", K::global_object, true},
    {"qv.product.tovrin.peerid", K::global_object, true},
    {"qv.product.tovrin.ravelon_url", K::global_object, true},
    {"qv.win32.net.asyn_http", K::script_class, true},
    {"qv.win32.net.asyn_http.factory", K::global_object, true},
    {"qv.win32.net.asyn_http_file", K::script_class, true},
    {"qv.win32.net.asyn_http_file.factory", K::global_object, true},
    {"qv.win32.net.asyn_http_file_in_thread", K::script_class, true},
    {"qv.win32.net.asyn_http_file_in_thread.factory", K::global_object, true},
    {"qv.win32.version_utility", K::global_object, true},
    {"qv.win32.shell_utility", K::global_object, true},
    {"qv.crypto.aes", K::script_class, true},
    {"qv.crypto.aes.factory", K::global_object, true},
    {"qv.crypto.base64", K::global_object, true},
    {"qv.crypto.md5", K::script_class, true},
    {"qv.crypto.md5.factory", K::global_object, true},
    {"qv.win32.net.url_utility", K::global_object, true},
};
// Only rows 1 and 3 set the per-name flag; in the other rows the row-level joined flag alone tells
// whether the names are registered.
constexpr script_name kRow2[] = {{"Tovrin.QVBexmere.Setup.obj", K::global_object}};
constexpr script_name kRow3[] = {{"Tovrin.PathnetSetup.ShubClient.Factory", K::global_object, true},
                                 {"Tovrin.PathnetSetup.ShubClient", K::script_class, true}};
constexpr script_name kRow4[] = {{"Tovrin.QVStat.Obj", K::global_object}};
constexpr script_name kRow6[] = {
    {"Tovrin.ORN.Xml.Element.Class", K::script_class},
    {"Tovrin.ORN.Xml.Element_utf16.Class", K::script_class},
    {"Tovrin.ORN.Xml.DomParser.Class", K::script_class},
    {"Tovrin.ORN.Xml.DomParser_utf16.Class", K::script_class},
    {"Tovrin.ORN.Xml.DomParser2.Class", K::script_class},
    {"Tovrin.ORN.Xml.DomParser2_utf16.Class", K::script_class},
    {"Tovrin.ORN.Xml.Factory", K::global_object},
    {"Tovrin.ORN.Xml.SAXParser.Class", K::script_class},
};
constexpr script_name kRow7[] = {{"Tovrin.ORN.Asyn.Xml", K::global_object}};
constexpr script_name kRow8[] = {{"Tovrin.ORN.Asyn.Image", K::global_object}};
constexpr script_name kRow9[] = {{"Tovrin.ORN.Asyn.File", K::global_object},
                                 {"Tovrin.ORN.ASYN.FileHandle.Class", K::script_class}};
// orn is a global variable of the Lua state, not an object or a metatable, so scripts find it
// without GetObject.
constexpr script_name kRow10[] = {{"orn", K::lua_global}};

// A row's `joined` turns true in the same change that makes its function register something.
const registration_row kTable[] = {
    {1, "utilities, configuration store, codecs, HTTP, peer id", register_library_classes, true, kRow1},
    {2, "setup object", register_setup_object, true, kRow2},
    {3, "relay client", register_relay_client, true, kRow3},
    {4, "statistics", register_statistics, true, kRow4},
    {5, "asynchronous operation controller", create_async_controller, true, {}},
    {6, "XML", register_xml_classes, true, kRow6},
    {7, "asynchronous XML", register_async_xml, true, kRow7},
    {8, "asynchronous image", register_async_image, true, kRow8},
    {9, "asynchronous file", register_async_file, true, kRow9},
    {10, "orn constants", register_orn_constants, true, kRow10},
};

}  // namespace

// The span views the static array, so it stays valid for the life of the program and lists the ten
// rows in table order.
std::span<const registration_row> registration_table() { return kTable; }

// The loop ignores the joined flags and calls every row's function once, in table order, so row
// 5's controller exists before rows 6 to 10 run.
void register_script_classes(QVLRT_ENV env, lua_State* L) {
  for (const registration_row& row : kTable) row.run(env, L);
}

}  // namespace setup_host
