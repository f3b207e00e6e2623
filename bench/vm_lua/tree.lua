-- bench_vm_general's twin of its binary search tree of structs (run in-process with n and passes).
local n, passes = ...
local nd, x = {}, 1
local function tinsert(at, k, i)
  local node = nd[at]
  if k < node.key then
    if node.left < 0 then node.left = i else tinsert(node.left, k, i) end
  else
    if node.right < 0 then node.right = i else tinsert(node.right, k, i) end
  end
  return 0
end
local function tsum(at, d)
  if at < 0 then return 0 end
  local node = nd[at]
  return node.key * d + tsum(node.left, d + 1) + tsum(node.right, d + 1)
end
for i = 0, n - 1 do
  x = (x * 75 + 74) % 65537
  nd[i] = {key = x, left = -1, right = -1}
  if i > 0 then tinsert(0, x, i) end
end
local s = 0
for p = 0, passes - 1 do s = s + tsum(0, 1) end
return s
