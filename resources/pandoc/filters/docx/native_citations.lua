-- Native Word fields for a numeric bibliography (VQD_DOCX_NATIVE_CROSSREFS
-- exactly "true"): each entry's number becomes a SEQ field inside a bookmark
-- and each numeric citation link a REF field to it. A bibliography whose
-- labels are not 1, 2, 3 ... in order is left exactly as citeproc wrote it.

local helpers = dofile(pandoc.path.join({ pandoc.path.directory(PANDOC_SCRIPT_FILE), "native_field_helpers.lua" }))

local stringify = pandoc.utils.stringify
local msg = helpers.messages("[native-citations] ")

-- The number a text begins with (after blanks and punctuation), or nil.
local function leading_digits(text)
  return text:match("^[%s%p]*(%d+)")
end

-- The first Str of the inlines (at any depth) that holds a digit.
local function first_numeric_str(inlines)
  local found
  inlines:walk({
    Str = function(s)
      if found == nil and s.text:find("%d") then
        found = s
      end
    end,
  })
  return found
end

-- The leading number of inlines: read from their text, and only when the
-- first text holding digits begins with those digits (a number split by
-- formatting is refused).
local function leading_number(inlines)
  local digits = leading_digits(stringify(inlines))
  if digits == nil then
    return nil
  end
  local first = first_numeric_str(inlines)
  if first == nil or leading_digits(first.text) ~= digits then
    return nil
  end
  return digits
end

-- Replaces the digits of the first numeric Str of `inlines` by `make(digits)`.
local function replace_first_number(inlines, make)
  local done = false
  return inlines:walk({
    Str = function(s)
      if done or not s.text:find("%d") then
        return nil
      end
      done = true
      local before, digits, after = s.text:match("^(.-)(%d+)(.*)$")
      local out = pandoc.Inlines({})
      if before ~= "" then out:insert(pandoc.Str(before)) end
      out:extend(make(digits))
      if after ~= "" then out:insert(pandoc.Str(after)) end
      return out
    end,
  })
end

local function entry_label(entry)
  local margins = {}
  entry:walk({
    Span = function(span)
      if span.classes:includes("csl-left-margin") then
        margins[#margins + 1] = span
      end
    end,
  })
  if #margins > 1 then
    return nil
  end
  if #margins == 1 then
    local text = stringify(margins[1].content)
    local digits = text:match("^%s*[%[%(]?(%d+)[%]%)]?%.?%s*$")
    return digits and { container = "margin", digits = digits } or nil
  end
  local first = entry.content[1]
  if first == nil or (first.t ~= "Span" and first.t ~= "Para" and first.t ~= "Plain") then
    return nil
  end
  local digits = leading_number(first.content)
  return digits and { container = "first", digits = digits } or nil
end

local function numbered_bibliography(doc)
  local entries = {}
  doc:walk({
    Div = function(div)
      if div.classes:includes("csl-entry") and div.identifier:match("^ref%-") then
        entries[#entries + 1] = div
      end
    end,
  })
  if #entries == 0 then
    return nil
  end
  local position = {}
  for i, entry in ipairs(entries) do
    position[entry.identifier] = i
  end

  local numeric_links = false
  doc:walk({
    Link = function(link)
      local id = link.target:match("^#(ref%-.+)$")
      local n = id and leading_number(link.content)
      if n and tonumber(n) <= #entries then
        numeric_links = true
      end
    end,
  })

  local labels = {}
  for i, entry in ipairs(entries) do
    local label = entry_label(entry)
    if label == nil or label.digits ~= tostring(i) then
      if numeric_links then
        msg.warn("Unsupported bibliography number labels; keeping citeproc numbering and citation links")
      else
        msg.debug("Keeping nonnumeric or unsupported CSL bibliography and citation links")
      end
      return nil
    end
    labels[i] = label
  end

  local next_name = helpers.bookmark_names(helpers.bookmark_namespace() .. ":bibliography",
    helpers.document_identifiers(doc))
  local bookmarks = {}
  local seq_fields, ref_fields = 0, 0
  local function number_field(digits, name)
    seq_fields = seq_fields + 1
    return pandoc.Inlines({ pandoc.Span(helpers.field("SEQ DorvelBibliography \\* ARABIC",
      pandoc.Inlines({ pandoc.Str(digits) })), pandoc.Attr(name, {}, {})) })
  end

  doc = doc:walk({
    Div = function(div)
      local i = position[div.identifier]
      if i == nil or not div.classes:includes("csl-entry") then
        return nil
      end
      local name = next_name()
      bookmarks[div.identifier] = name
      local make = function(digits) return number_field(digits, name) end
      if labels[i].container == "margin" then
        return div:walk({
          Span = function(span)
            if span.classes:includes("csl-left-margin") then
              span.content = replace_first_number(span.content, make)
              return span
            end
          end,
        })
      end
      div.content[1].content = replace_first_number(div.content[1].content, make)
      return div
    end,
  })

  doc = doc:walk({
    Link = function(link)
      local id = link.target:match("^#(ref%-.+)$")
      local i = id and position[id]
      if i == nil or leading_number(link.content) ~= tostring(i) then
        return nil
      end
      ref_fields = ref_fields + 1
      return replace_first_number(link.content, function(digits)
        return helpers.field("REF " .. bookmarks[id] .. " \\h \\* MERGEFORMAT", pandoc.Inlines({ pandoc.Str(digits) }))
      end)
    end,
  })
  msg.debug(string.format("Emitted %d bibliography REF fields and %d bibliography SEQ fields", ref_fields, seq_fields))
  return doc
end

return {
  {
    Pandoc = function(doc)
      if FORMAT ~= "docx" or os.getenv("VQD_DOCX_NATIVE_CROSSREFS") ~= "true" then
        return nil
      end
      return numbered_bibliography(doc)
    end,
  },
}
