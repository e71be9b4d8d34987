-- A paragraph that holds only an inline formula gets a trailing space, so
-- Word keeps the formula on its inline path with a text run after it.

function Para(para)
  if #para.content == 1 and para.content[1].t == "Math" and para.content[1].mathtype == "InlineMath" then
    para.content:insert(pandoc.Space())
    return para
  end
end
