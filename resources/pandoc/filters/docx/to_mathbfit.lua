-- Bold math commands (\boldsymbol, \bm, \symbf, \mathbold, \pmb, \mathbfup)
-- become \mathbfit, which the equation encoder and Word render alike.

local COMMANDS = { "boldsymbol", "bm", "symbf", "mathbold", "pmb", "mathbfup" }

function Math(math)
  local text = math.text
  for _, command in ipairs(COMMANDS) do
    text = text:gsub("\\" .. command .. "{", "\\mathbfit{")
  end
  if text ~= math.text then
    math.text = text
    return math
  end
end
