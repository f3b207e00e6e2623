-- bench_vm_general's twin of its linked list of structs made, summed and counted by helpers (run in-process
-- with m and passes).
local m, passes = ...
local function lnode(v, next, n) return {val = v, next = next, n = n} end
local function lsum(node)
  if node.n == 1 then return node.val end
  return node.val + lsum(node.next)
end
local function lbump(ctr, v) ctr.total = ctr.total + v end
local h = lnode(0, 0, 1)
for k = 1, m - 1 do h = lnode(k % 13, h, k + 1) end
local ctr = {total = 0}
for p = 0, passes - 1 do lbump(ctr, lsum(h)) end
return ctr.total
