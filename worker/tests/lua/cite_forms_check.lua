-- Reads the Cites of blocks off their text forms (lua/cite_forms.lua) and
-- checks every answer against the engine's own elements: the Cites a walk
-- finds, in order, each with its own text form and that of its content,
-- and the places of the Cites among a paragraph's inlines. Raises with the
-- cases that differ; writes nothing otherwise.
local cite_forms = dofile(os.getenv("DORVEL_CITE_FORMS"))

local function cite(key, content, prefix, suffix)
  return pandoc.Cite(content or { pandoc.Str("[@" .. key .. "]") },
    { pandoc.Citation(key, "NormalCitation", prefix or {}, suffix or {}) })
end

local S, SP = pandoc.Str, pandoc.Space

local CASES = {
  { "two Cites among the inlines", pandoc.Para({ S("a"), SP(), cite("x"), S(","), SP(), cite("y"), S(".") }) },
  { "texts that hold quotes, backslashes, brackets and a Cite's own words",
    pandoc.Para({ S('q "a" \\b [c] Cite [x] [y]'), SP(), cite("k", { S('"]\\') }, { S("see [") }, { S('p. "3"') }) }) },
  { "formulas and code that read like Cites",
    pandoc.Para({ pandoc.Math("InlineMath", "Cite [a] [b]"), pandoc.Code("Cite [", { "", {}, {} }), cite("m") }) },
  { "a Cite inside emphasis", pandoc.Para({ S("a"), pandoc.Emph({ cite("e") }), cite("f") }) },
  { "a Cite inside a note", pandoc.Para({ cite("a"), pandoc.Note({ pandoc.Para({ cite("n") }) }) }) },
  { "a Cite in a link's text, the link's target with brackets",
    pandoc.Para({ pandoc.Link({ cite("l") }, "http://x/[a]", "t [b]"), SP(), cite("o") }) },
  { "a Cite in a citation's suffix", pandoc.Para({ cite("a", nil, nil, { cite("inner") }) }) },
  { "non-ASCII text around a Cite", pandoc.Plain({ S("中文é"), cite("z", { S("→ [1]") }), S("ß") }) },
  { "a heading", pandoc.Header(2, { S("On"), SP(), cite("h") }) },
  { "a Div", pandoc.Div({ pandoc.Para({ cite("d") }) }) },
  { "no Cite", pandoc.Para({ S("Cite [x]") }) },
}

-- The Cites of a block as a walk finds them, with whether one lies in another.
local function walked_cites(block)
  local found, nested = {}, false
  pandoc.Blocks({ block }):walk({
    Cite = function(c)
      found[#found + 1] = c
      local inner = 0
      pandoc.Inlines(c.content):walk({ Cite = function() inner = inner + 1 end })
      for _, citation in ipairs(c.citations) do
        pandoc.Inlines(citation.prefix):walk({ Cite = function() inner = inner + 1 end })
        pandoc.Inlines(citation.suffix):walk({ Cite = function() inner = inner + 1 end })
      end
      nested = nested or inner > 0
    end,
  })
  return found, nested
end

local failures = {}
local function check(name, ok, detail)
  if not ok then
    failures[#failures + 1] = name .. ": " .. detail
  end
end

for _, case in ipairs(CASES) do
  local name, block = case[1], case[2]
  local form = tostring(block)
  local read = cite_forms.cites(form)
  local expected, nested = walked_cites(block)
  if nested then
    check(name, read == nil, "a nested Cite was read")
  elseif not read or #read ~= #expected then
    check(name, false, "Cites read: " .. tostring(read and #read) .. ", expected " .. #expected)
  else
    for k, c in ipairs(read) do
      check(name, form:sub(c.start, c.stop - 1) == tostring(expected[k]), "the text of Cite " .. k)
      check(name, form:sub(c.content, c.stop - 1) == tostring(expected[k].content), "the content of Cite " .. k)
    end
    local places, items = {}, nil
    if block.t == "Para" or block.t == "Plain" then
      items = #block.content
      for i, el in ipairs(block.content) do
        if el.t == "Cite" then
          places[#places + 1] = i
        end
      end
    end
    local top = cite_forms.top_level(form, #read)
    if items and #places == #read then
      check(name, top ~= nil and top.items == items and table.concat(top.places, ",") == table.concat(places, ","),
        "places " .. (top and table.concat(top.places, ",") or "none") .. ", expected " .. table.concat(places, ","))
    else
      check(name, top == nil, "places given where a Cite lies deeper")
    end
  end
end

if #failures > 0 then
  error(table.concat(failures, "\n"), 0)
end
