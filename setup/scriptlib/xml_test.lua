-- Script-level cases of the XML classes: the factory, the element classes, the four DOM parser
-- classes and the SAX parser.

local factory = GetObject("Tovrin.ORN.Xml.Factory")

local function parse(create, text)
  local p = factory[create](factory)
  check(p:create(), create .. ": create")
  check(p:parse(text), create .. ": parse " .. text)
  return p:get_result(), p
end

local function write_file(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

local function read_file(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local t = f:read("*a")
  f:close()
  return t
end

local kinds = {"create_dom_parser", "create_dom_parser_utf16", "create_dom_parser2", "create_dom_parser2_utf16"}

function test_factory_creates_every_class()
  check(factory ~= nil, "factory")
  for _, k in ipairs(kinds) do
    check(factory[k](factory) ~= nil, k)
  end
  check(factory:create_sax_parser() ~= nil, "sax")
  check(factory:create_element() ~= nil, "empty element")
  check_eq(factory:create_element("n"):get_name(), "n", "named element")
  check_eq(factory:create_element_utf16("\228\184\173"):get_name(), "\228\184\173", "wide named element")
end

function test_children_text_and_names()
  for _, k in ipairs(kinds) do
    local root = parse(k, "<a><b/>x<c>\195\169</c>y</a>")
    check_eq(root:get_name(), "a", k)
    check_eq(root:get_value(), "xy", k)
    check_eq(root:get_child_element_count(), 2, k)
    check_eq(root:get_child_element(0):get_name(), "b", k)
    check_eq(root:get_child_element(1):get_value(), "\195\169", k)
    check_eq(root:get_child_element(2), nil, k .. ": index == count")
    check_eq(root:get_child_element(-1), nil, k .. ": negative index")
    check_eq(root:get_father(), nil, k .. ": root has no father")
    check_eq(root:get_child_element(1):get_father():get_name(), "a", k)
    check_eq(root:get_first_child_element("c"):get_value(), "\195\169", k)
    check_eq(select("#", root:get_first_child_element("zz")), 0, k .. ": nothing for a missing child")
    check_eq(root:get_child_element(0):get_value(), "", k)
  end
end

function test_paths()
  for _, k in ipairs(kinds) do
    local root = parse(k, "<root><item id='1'>one</item><item id='2'/></root>")
    local found, value = root:select_first_node_value("/root/item/@id")
    check(found, k) check_eq(value, "1", k)
    found, value = root:select_first_node_value("item")
    check(found, k) check_eq(value, "one", k)
    for _, missing in ipairs({"/other/item", "nothing", "a//b", "a/@b/c", "item/@none"}) do
      found, value = root:select_first_node_value(missing)
      check_eq(found, false, k .. " " .. missing)
      check_eq(value, "", k .. " " .. missing)
    end
    for _, missing in ipairs({"/other/item", "nothing", "a//b", "a/@b/c"}) do
      local ok, node = root:select_first_node(missing)
      check_eq(ok, false, k .. " " .. missing)
      check_eq(node, nil, k .. " " .. missing)
    end
    local ok, node = root:select_first_node("item/@id")
    check(ok, k) check_eq(node:get_attribute_value("id"), "1", k)
  end
end

function test_attributes()
  for _, k in ipairs(kinds) do
    local root = parse(k, "<a z='3' b='\228\184\173'><c/></a>")
    local list = root:get_attr_list()
    check_eq(list.z, "3", k) check_eq(list.b, "\228\184\173", k)
    check_eq(root:get_attribute_value("nope"), nil, k)
    check_eq(root:get_child_element(0):get_attr_list(), nil, k .. ": no attributes gives nil")
    check_eq(root:set_attribute("a", "1"), true, k)
    check_eq(root:set_attribute("e"), true, k .. ": missing value")
    check_eq(root:get_attribute_value("e"), "", k)
    check_eq(root:get_utf8_xml(), "<a  a='1'  b='\228\184\173'  e=''  z='3' ><c /></a>", k)
    root:clean_attibute()
    check_eq(root:get_attr_list(), nil, k .. ": cleaned")
  end
end

function test_editing()
  for _, pair in ipairs({{"create_element", "create_dom_parser"}, {"create_element_utf16", "create_dom_parser_utf16"}}) do
    local make, k = pair[1], pair[2]
    local root = factory[make](factory, "root")
    local child = factory[make](factory, "child", root:GetHandle())
    check_eq(child:get_father():get_name(), "root", make .. ": father from the handle")
    check_eq(root:get_child_element_count(), 0, make .. ": a father pointer adds no child")
    check_eq(root:add_child_element(child), true, make)
    check_eq(root:add_child_element(root), false, make .. ": no cycles")
    check_eq(root:add_child_element("x"), false, make .. ": not an element")
    child:set_value("t<&>")
    child:set_name("kid")
    check_eq(root:get_utf8_xml(), "<root ><kid >t&lt;&amp;&gt;</kid></root>", make)
    check_eq(root:get_format_utf8_xml(0), "<root>\n\t<kid>t&lt;&amp;&gt;</kid>\n</root>\n", make)
    check_eq(root:get_format_utf8_xml(1, "return_newline"), "\t<root>\r\n\t\t<kid>t&lt;&amp;&gt;</kid>\r\n\t</root>\r\n", make)
    check_eq(root:get_format_utf8_xml(0, "newline"), "<root>\r\t<kid>t&lt;&amp;&gt;</kid>\r</root>\r", make)
    check_eq(root:get_format_utf8_xml(0, "newline_return"), "<root>\n\r\t<kid>t&lt;&amp;&gt;</kid>\n\r</root>\n\r", make)
    local other = factory[make](factory, "other")
    child:set_father(other)
    check_eq(child:get_father():get_name(), "other", make)
    other = nil
    collectgarbage()
    check_eq(child:get_father(), nil, make .. ": a collected father leaves no dangling pointer")
    root:remove_child_element(7)
    check_eq(root:get_child_element_count(), 1, make)
    root:remove_child_element(0)
    check_eq(root:get_child_element_count(), 0, make)
    root:add_child_element(child) root:add_child_element(factory[make](factory, "more"))
    root:clean_child_elements()
    check_eq(root:get_utf8_xml(), "<root />", make)
    check_eq(factory[make](factory):get_utf8_xml(), "< />", make .. ": an empty element")
    -- A handle that names nothing alive is no father.
    local gone = factory[make](factory, "gone"):GetHandle()
    collectgarbage()
    check_eq(factory[make](factory, "x", gone):get_father(), nil, make)
  end
end

function test_files_on_disk_and_virtual()
  local path = temp_dir .. "/out.xml"
  local root = factory:create_element("cfg")
  root:set_attribute("v", "\228\184\173")
  check(root:write_utf8_xml_file(path), "write")
  check_eq(read_file(path), "<cfg  v='\228\184\173' />", "written text")
  check_eq(root:write_utf8_xml_file(temp_dir .. "/missing/out.xml"), false, "missing folder")
  for _, k in ipairs(kinds) do
    local p = factory[k](factory)
    check(p:load_from_file(path), k)
    check_eq(p:get_result():get_attribute_value("v"), "\228\184\173", k)
    check_eq(p:load_from_file(temp_dir .. "/none.xml"), false, k)
    check_eq(p:get_result(), nil, k)
  end
  write_file(temp_dir .. "/cut.xml", "<a><b>")
  check_eq(factory:create_dom_parser():load_from_file(temp_dir .. "/cut.xml"), false, "truncated file")
end

function test_parser_lifecycle_and_errors()
  for _, k in ipairs(kinds) do
    local p = factory[k](factory)
    check_eq(p:parse("<a/>"), false, k .. ": parse before create")
    check_eq(p:get_result(), nil, k)
    check(p:create(), k)
    check_eq(p:parse("<a><b></a>"), false, k .. ": malformed")
    check_eq(p:get_result(), nil, k)
    check(p:create(), k)
    check(p:parse("<?xml version='1.0' encoding='gb2312'?><g>\214\208</g>"), k .. ": gb2312")
    check_eq(p:get_result():get_value(), "\228\184\173", k)
    local kept = p:get_result()
    p:destroy()
    check_eq(kept:get_name(), "g", k .. ": the tree outlives the parser")
    p = nil
    collectgarbage()
    check_eq(kept:get_value(), "\228\184\173", k)
  end
end

function test_wrong_objects_give_neutral_results()
  local element = factory:create_element("e")
  local wide = factory:create_element_utf16("w")
  local parser = factory:create_dom_parser()
  check_eq(element.get_name(parser), nil, "element method on a parser")
  check_eq(element.get_name(wide), nil, "narrow method on a wide element")
  check_eq(element.get_child_element_count(parser), 0, "count")
  check_eq(element.add_child_element(element, wide), false, "mixing kinds")
  check_eq(parser.create(element), false, "parser method on an element")
  check_eq(parser.get_result(element), nil, "result")
  local ok = pcall(element.get_child_element, element, "x")
  check_eq(ok, false, "a wrong argument type is a script error")
  ok = pcall(element.select_first_node, element)
  check_eq(ok, false, "a missing path is a script error")
end

-- SAX parser ---------------------------------------------------------------------------------

local function recorder(sax, events)
  local function rec(name) return function(...) table.insert(events, {name, ...}) end end
  sax:SetStartElementHandler(rec("start"))
  sax:SetEndElementHandler(rec("end"))
  sax:SetCharacterDataHandler(rec("text"))
end

function test_sax_elements_and_pieces()
  local sax = factory:create_sax_parser()
  check(sax:Create(), "create")
  local events = {}
  recorder(sax, events)
  check(sax:ParseBuffer("<root a='1' b='2'><e>hi", false), "first piece")
  check(sax:ParseBuffer("</e></root>", true), "second piece")
  check_eq(#events, 5, "event count")
  check_eq(events[1][1], "start") check_eq(events[1][2], "root")
  check_eq(events[1][3].a, "1") check_eq(events[1][3].b, "2")
  check_eq(events[2][2], "e")
  check_eq(type(events[2][3]), "table", "a table even without attributes")
  check_eq(next(events[2][3]), nil, "and it is empty")
  check_eq(events[3][1], "text") check_eq(events[3][2], "hi") check_eq(events[3][3], 2)
  check_eq(events[4][1], "end") check_eq(events[4][2], "e")
  check_eq(events[5][2], "root")
end

function test_sax_handlers_need_a_parser_and_numbers_clear()
  local sax = factory:create_sax_parser()
  local events = {}
  recorder(sax, events)  -- before Create: stored, not installed
  check_eq(sax:ParseBuffer("<a/>"), false, "no parser yet")
  check(sax:Create(), "create")
  check(sax:ParseBuffer("<a>t</a>"), "parse")
  check_eq(#events, 0, "handlers set before Create get nothing")
  check(sax:Create(), "create again")
  recorder(sax, events)
  check(sax:Create(), "a second Create drops the installed handlers")
  check(sax:ParseBuffer("<a>t</a>"), "parse")
  check_eq(#events, 0, "nothing after the second Create")
  check(sax:Create(), "create for the last parse")
  recorder(sax, events)
  sax:SetCharacterDataHandler(42)
  sax:SetEndElementHandler("not a function")
  check(sax:ParseBuffer("<a>t</a>"), "parse")
  check_eq(#events, 1, "only the start handler is left")
  check_eq(events[1][1], "start")
end

function test_sax_every_event()
  local seen = {}
  local function on(name) return function(...) seen[name] = {...} return true end end
  local sax = factory:create_sax_parser()
  check(sax:Create(nil, "|"), "create with a namespace separator")
  sax:SetStartElementHandler(on("start"))
  sax:SetEndElementHandler(on("end"))
  sax:SetCharacterDataHandler(on("text"))
  sax:SetProcessingInstructionHandler(on("pi"))
  sax:SetCommentHandler(on("comment"))
  sax:SetStartCdataSectionHandler(on("cdata_start"))
  sax:SetEndCdataSectionHandler(on("cdata_end"))
  sax:SetExternalEntityRefHandler(on("external"))
  sax:SetStartNamespaceDeclHandler(on("ns_start"))
  sax:SetEndNamespaceDeclHandler(on("ns_end"))
  sax:SetXmlDeclHandler(on("decl"))
  sax:SetStartDoctypeDeclHandler(on("doctype_start"))
  sax:SetEndDoctypeDeclHandler(on("doctype_end"))
  local doc = "<?xml version='1.0' encoding='utf-8' standalone='yes'?>" ..
              "<!DOCTYPE r SYSTEM 'r.dtd' [<!ENTITY ext SYSTEM 'ext.xml'>]>" ..
              "<r xmlns:p='urn:x'><?app do it?><!-- note --><![CDATA[raw]]><p:e/>&ext;</r>"
  check(sax:ParseBuffer(doc), "parse: " .. tostring(sax:GetErrorString()))
  check_eq(seen.decl[1], "1.0") check_eq(seen.decl[2], "utf-8") check_eq(seen.decl[3], true)
  check_eq(seen.doctype_start[1], "r") check_eq(seen.doctype_start[2], "r.dtd")
  check_eq(seen.doctype_start[3], nil) check_eq(seen.doctype_start[4], true)
  check(seen.doctype_end ~= nil, "doctype end")
  check_eq(seen.pi[1], "app") check_eq(seen.pi[2], "do it")
  check_eq(seen.comment[1], " note ")
  check(seen.cdata_start ~= nil, "cdata start") check(seen.cdata_end ~= nil, "cdata end")
  check_eq(seen.ns_start[1], "p") check_eq(seen.ns_start[2], "urn:x")
  check_eq(seen.ns_end[1], "p")
  check_eq(seen.start[1], "urn:x|e", "namespaced name")
  check_eq(seen.external[3], "ext.xml", "external entity system id")
  -- A false result from the external-entity handler stops the parse.
  check(sax:Create(), "create")
  sax:SetExternalEntityRefHandler(function() return false end)
  check_eq(sax:ParseBuffer("<!DOCTYPE r [<!ENTITY ext SYSTEM 'e'>]><r>&ext;</r>"), false, "refused entity")
  check(sax:GetErrorCode() ~= 0, "error code")
  check(#sax:GetErrorString() > 0, "error string")
  check(sax:GetExpatVersion():find("expat_") == 1, "version")
end

function test_sax_default_handler_expansion()
  local doc = "<!DOCTYPE r [<!ENTITY e 'X'>]><r>&e;</r>"
  for _, case in ipairs({{true, "X"}, {false, "&e;"}}) do
    local sax = factory:create_sax_parser()
    check(sax:Create(), "create")
    local texts = {}
    sax:SetDefaultHandler(function(t, n) table.insert(texts, t) check_eq(#t, n, "length") end, case[1])
    check(sax:ParseBuffer(doc), "parse")
    local all = table.concat(texts)
    check(all:find(case[2], 1, true) ~= nil, "expand " .. tostring(case[1]) .. ": " .. all)
  end
end

function test_sax_script_errors_are_reported_and_parsing_goes_on()
  -- The labels are seen where the test runner exposes the routed errors; elsewhere the rest holds.
  local labels_seen = take_script_errors ~= nil
  if labels_seen then take_script_errors() end
  local sax = factory:create_sax_parser()
  check(sax:Create(), "create")
  local count = 0
  sax:SetStartElementHandler(function() count = count + 1 error("boom") end)
  sax:SetCommentHandler(function() error("boom") end)
  sax:SetEndNamespaceDeclHandler(function() error("boom") end)
  check(sax:ParseBuffer("<a><b/><!-- c --></a>"), "parse goes on")
  check_eq(count, 2, "both elements seen")
  if labels_seen then
    local labels = take_script_errors()
    check_eq(#labels, 3) check_eq(labels[1], "OnStartElement") check_eq(labels[3], "OnProcessingInstruction")
  end
end

function test_sax_stop_destroy_and_files()
  local sax = factory:create_sax_parser()
  check(sax:Create(), "create")
  local n = 0
  sax:SetStartElementHandler(function() n = n + 1 if n == 2 then check(sax:StopParser(false), "stop") end end)
  check_eq(sax:ParseBuffer("<a><b/><c/><d/></a>"), false, "a stopped parse is no success")
  check_eq(n, 2, "nothing after the stop")
  check_eq(sax:StopParser(), false, "nothing to stop")
  -- Destroying the parser from inside a handler is safe.
  check(sax:Create(), "create")
  sax:SetStartElementHandler(function() sax:Destroy() check_eq(sax:Create(), false, "no Create while parsing") end)
  check_eq(sax:ParseBuffer("<a><b/></a>"), false, "destroyed while parsing")
  check_eq(sax:ParseBuffer("<a/>"), false, "no parser left")
  check_eq(sax:GetErrorCode(), 0)
  -- Files, in blocks; a truncated file is not a success.
  local big = {"<list>"}
  for i = 1, 3000 do big[#big + 1] = "<i n='" .. i .. "'/>" end
  big[#big + 1] = "</list>"
  write_file(temp_dir .. "/big.xml", table.concat(big))
  write_file(temp_dir .. "/cut.xml", "<list><i/>")
  check(sax:Create(), "create")
  local count = 0
  sax:SetStartElementHandler(function() count = count + 1 end)
  check(sax:ParseFile(temp_dir .. "/big.xml"), "big file")
  check_eq(count, 3001)
  check(sax:Create(), "create")
  check_eq(sax:ParseFile(temp_dir .. "/cut.xml"), false, "truncated")
  check(sax:Create(), "create")
  check_eq(sax:ParseFile(temp_dir .. "/none.xml"), false, "missing")
  sax:Destroy()
  check_eq(sax:ParseFile(temp_dir .. "/big.xml"), false, "destroyed")
end
