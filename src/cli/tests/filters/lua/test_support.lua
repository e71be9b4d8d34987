-- A small table-driven checker for Lua tests run as a Pandoc filter: cases
-- record their failures, and the Pandoc callback raises them all at once,
-- which fails the run with their text.

local T = { failures = {} }

local function show(value)
  if type(value) == "table" then
    local ok, text = pcall(pandoc.json.encode, value)
    return ok and text or tostring(value)
  end
  if type(value) == "string" then
    return string.format("%q", value)
  end
  return tostring(value)
end

local function equal(a, b)
  if type(a) == "table" and type(b) == "table" then
    return show(a) == show(b)
  end
  return a == b
end

function T.eq(name, got, want)
  if not equal(got, want) then
    T.failures[#T.failures + 1] = name .. ": got " .. show(got) .. ", want " .. show(want)
  end
end

-- The message a call raises, or nil.
function T.raised(fn, ...)
  local ok, message = pcall(fn, ...)
  if ok then
    return nil
  end
  return tostring(message)
end

-- Loads a module of the runtime's filters as a filter of `group` would.
function T.load(relative, group)
  local filters = os.getenv("DORVEL_TEST_FILTERS")
  PANDOC_SCRIPT_FILE = pandoc.path.join({ filters, group or "docx", "test.lua" })
  return dofile(pandoc.path.join({ filters, relative }))
end

function T.filter()
  return {
    Pandoc = function(doc)
      if #T.failures > 0 then
        error(#T.failures .. " failed:\n" .. table.concat(T.failures, "\n"), 0)
      end
      return doc
    end,
  }
end

return T
