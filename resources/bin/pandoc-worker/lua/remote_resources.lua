-- Points the citation resources of the metadata (csl, bibliography,
-- citation-abbreviations) that name a remote address at the local copy the
-- worker request gave for it. The map is the JSON object in
-- DORVEL_REMOTE_RESOURCES (address to local path). Runs before every other
-- filter of a worker conversion, so the citation processor never needs the
-- network.

local map = pandoc.json.decode(os.getenv("DORVEL_REMOTE_RESOURCES") or "{}", false) or {}

local function localized(value)
  if type(value) == "table" and value.t == nil and #value > 0 then
    local out = pandoc.List()
    for _, item in ipairs(value) do
      out:insert(localized(item))
    end
    return out
  end
  local text = pandoc.utils.stringify(value)
  if map[text] then
    return map[text]
  end
  return value
end

function Meta(meta)
  for _, key in ipairs({ "csl", "bibliography", "citation-abbreviations" }) do
    if meta[key] ~= nil then
      meta[key] = localized(meta[key])
    end
  end
  return meta
end
