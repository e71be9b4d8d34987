-- Resource helpers shared by dorvel's SVG and LaTeX filters: environment
-- access, warnings, value parsing, paths, resource roots, content
-- fingerprints, cache paths, atomic writes, cache sidecars, and the SVG
-- renderer with the way to run it.
--
-- Not a filter. Load it relative to the running script:
--   local R = dofile(pandoc.path.join({ pandoc.path.directory(PANDOC_SCRIPT_FILE),
--                                       "..", "shared", "filter_resources.lua" }))

local path = pandoc.path
local system = pandoc.system

local M = {}

-- One snapshot of the environment, through Pandoc's Unicode interface.
local environment = system.environment()

function M.getenv(name)
  return environment[name]
end

local function suppressed()
  local level = M.getenv("PANDOC_TEMPLATE_LOG_LEVEL")
  level = level and level:upper() or "INFO"
  return level == "ERROR" or level == "CRITICAL"
end

function M.warn(message)
  if not suppressed() then
    io.stderr:write("[WARN] " .. message .. "\n")
  end
end

local function trim(text)
  return (text:gsub("^%s+", ""):gsub("%s+$", ""))
end
M.trim = trim

local TRUE_WORDS = { ["1"] = true, ["true"] = true, yes = true, y = true, on = true }

function M.boolean(value)
  if value == nil then
    return false
  end
  return TRUE_WORDS[trim(tostring(value)):lower()] == true
end

function M.positive(value, fallback)
  local number = tonumber(value)
  if number and number > 0 and number == number and number ~= math.huge then
    return number
  end
  return fallback
end

function M.absolute(file)
  if not path.is_absolute(file) then
    file = path.join({ system.get_working_directory(), file })
  end
  file = path.normalize(file)
  if file:sub(1, 4) == "\\\\?\\" then
    file = file:sub(5)
  end
  -- "dir/." normalises to "dir/"; the folder is written without the slash.
  if #file > 1 and file:match("[/\\]$") and not file:match("^%a:[/\\]$") then
    file = file:sub(1, -2)
  end
  return file
end

-- The path with "." and ".." components worked out by text alone, for
-- deciding whether one path lies inside another.
function M.collapse(file)
  local parts = {}
  local leading = file:match("^[/\\]+") or ""
  for part in file:gmatch("[^/\\]+") do
    if part == ".." then
      if #parts > 0 and parts[#parts] ~= ".." then
        parts[#parts] = nil
      elseif leading == "" then
        parts[#parts + 1] = part
      end
    elseif part ~= "." then
      parts[#parts + 1] = part
    end
  end
  return leading:sub(1, 1) .. table.concat(parts, "/")
end

-- Whether `file` lies inside directory `dir` (or is `dir`), by text.
function M.inside(file, dir)
  local f = M.collapse(M.absolute(file))
  local d = M.collapse(M.absolute(dir))
  if f == d then
    return true
  end
  if d:sub(-1) ~= "/" then
    d = d .. "/"
  end
  return f:sub(1, #d) == d
end

function M.pandoc_path(file)
  return (file:gsub("\\", "/"))
end

function M.read(file)
  local ok, bytes = pcall(system.read_file, file)
  if ok then
    return bytes
  end
  return nil
end

function M.is_file(file)
  if not path.exists(file) then
    return false
  end
  return not pcall(system.list_directory, file)
end

function M.roots(name)
  local value = M.getenv(name) or "."
  local entries
  if value:match("^%s*%[") then
    local ok, decoded = pcall(pandoc.json.decode, value, false)
    if ok and type(decoded) == "table" then
      entries = {}
      for _, entry in ipairs(decoded) do
        if type(entry) == "string" then
          entries[#entries + 1] = entry
        end
      end
    end
  end
  if entries == nil then
    -- Split by hand: Pandoc's splitter turns an empty entry into ".".
    entries = {}
    local separator = path.search_path_separator
    for entry in (value .. separator):gmatch("(.-)" .. separator:gsub("%p", "%%%0")) do
      entries[#entries + 1] = entry
    end
  end
  local result, seen = {}, {}
  for _, entry in ipairs(entries) do
    if entry ~= "" then
      local root = M.absolute(entry)
      if not seen[root] then
        seen[root] = true
        result[#result + 1] = root
      end
    end
  end
  if #result == 0 then
    result[1] = M.absolute(".")
  end
  return result
end

local function is_drive_path(text)
  return text:match("^%a:[/\\]") ~= nil
end

function M.local_path(value)
  if value == nil or value == "" then
    return nil
  end
  local rest = value:match("^[^?#]*")
  if rest:sub(1, 5):lower() == "file:" then
    rest = rest:sub(6)
    if rest:sub(1, 3) == "///" then
      rest = rest:sub(4)
      if not is_drive_path(rest) then
        rest = "/" .. rest
      end
    end
  elseif rest:match("^[^/\\:]+:") and not is_drive_path(rest) then
    return nil
  end
  if rest == "" then
    return nil
  end
  return (rest:gsub("%%(%x%x)", function(hex)
    return string.char(tonumber(hex, 16))
  end))
end

function M.resolve(file, roots)
  if path.is_absolute(file) then
    local candidate = M.absolute(file)
    if M.is_file(candidate) then
      return candidate
    end
    return nil
  end
  for _, root in ipairs(roots or {}) do
    local candidate = M.absolute(path.join({ root, file }))
    if M.is_file(candidate) then
      return candidate
    end
  end
  return nil
end

local function extension(file)
  return file:match("%.([^./\\]*)$")
end

function M.is_svg(file)
  local ext = extension(file)
  ext = ext and ext:lower()
  return ext == "svg" or ext == "svgz"
end

local function replace_extension(file, ext)
  local base = file
  if extension(file) then
    base = file:gsub("%.[^./\\]*$", "")
  end
  return base .. "." .. ext
end

function M.cache_path(source, output_dir, roots, ext)
  for _, root in ipairs(roots) do
    local relative = path.make_relative(source, root)
    if not path.is_absolute(relative) and relative ~= ".."
        and relative:sub(1, 3) ~= "../" and relative:sub(1, 3) ~= "..\\" then
      local target = path.join({ output_dir, replace_extension(relative, ext) })
      -- A source spelt with ".." inside its path could otherwise climb out
      -- of the cache directory.
      if M.inside(target, output_dir) then
        return target
      end
    end
  end
  local stem = path.split_extension(path.filename(source))
  return path.join({ output_dir, stem .. "-" .. pandoc.utils.sha1(source):sub(1, 12) .. "." .. ext })
end

local rename = system.rename or function(from, to)
  local ok, message = os.rename(from, to)
  if not ok then
    error(message, 0)
  end
end

function M.atomic_write(target, bytes)
  local dir = path.directory(target)
  system.make_directory(dir, true)
  system.with_temporary_directory(dir, ".dorvel-write", function(tmp)
    local staged = path.join({ tmp, "content" })
    local ok, message = pcall(function()
      system.write_file(staged, bytes)
      rename(staged, target)
    end)
    -- The engine's own clean-up of the temporary directory fails silently
    -- under WASI, so it is emptied and removed here.
    os.remove(staged)
    os.remove(tmp)
    if not ok then
      error(message, 0)
    end
  end)
end

function M.fingerprint(file, bytes)
  bytes = bytes or M.read(file)
  if bytes == nil then
    error("Cannot read resource: " .. file, 0)
  end
  return { path = file, size = #bytes, sha1 = pandoc.utils.sha1(bytes) }
end

local function sidecar(target)
  return target .. ".meta.json"
end

function M.cache_matches(target, expected)
  if not M.is_file(target) then
    return false
  end
  local text = M.read(sidecar(target))
  if text == nil then
    return false
  end
  local ok, decoded = pcall(pandoc.json.decode, text, false)
  return ok and type(decoded) == "table" and decoded.fingerprint == expected
end

function M.publish_metadata(target, fingerprint, details)
  details.fingerprint = fingerprint
  M.atomic_write(sidecar(target), pandoc.json.encode(details))
end

local function windows()
  return system.os == "mingw32" or system.os == "windows"
end

function M.svg_helper()
  local named = M.getenv("DORVEL_SVG_RENDERER")
  if named and named ~= "" then
    return named
  end
  local name = windows() and "dorvel-svg.exe" or "dorvel-svg"
  if PANDOC_SCRIPT_FILE then
    -- Scripts lie at pandoc/filters/<group>/<script> under the runtime root.
    local root = M.absolute(PANDOC_SCRIPT_FILE)
    for _ = 1, 4 do
      root = path.directory(root)
    end
    local candidate = path.join({ root, "bin", name })
    if M.is_file(candidate) then
      return candidate
    end
  end
  return name
end

-- Runs a program with pandoc.pipe's contract: arguments as separate words,
-- `input` on its standard input, its standard output returned, and an error
-- raised on a non-zero exit. An engine that cannot start programs itself
-- names a host channel that runs them.
local pipe
function M.run(program, args, input)
  if pipe == nil then
    local channel = M.getenv("DORVEL_HOST_PIPE_LUA")
    pipe = (channel and channel ~= "") and dofile(channel) or pandoc.pipe
  end
  return pipe(program, args, input or "")
end

return M
