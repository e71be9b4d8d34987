-- A reply letter's numbered equation line, set as the manuscript's build
-- sets a numbered equation with MathType objects: the formula on a centre
-- tab stop, its number on a right one. The letter writes the formula as
-- display math in a Span of class "reply-equation-line", so that the MathType
-- marker filter, which runs before this one, marks it as a display equation
-- (the object is then sized as one); this filter sets it as inline math, as
-- the cross-reference filter does for the manuscript (eqnBlockInlineMath),
-- since Pandoc's DOCX writer ends a paragraph at display math and the line
-- would fall apart into three paragraphs.

local CLASS = "reply-equation-line"

local function inline_math(math)
  if math.mathtype == "DisplayMath" then
    return pandoc.Math("InlineMath", math.text)
  end
end

function Span(span)
  if span.classes:includes(CLASS) then
    return span.content:walk({ Math = inline_math })
  end
end
