-- bench_vm_general's twin of its breadth-first search over a grid (run in-process with w).
local w = ...
local open, dist = {}, {}
for i = 0, w - 1 do
  for j = 0, w - 1 do
    local v = 0
    if i > 0 and j > 0 and i < w - 1 and j < w - 1 and (i * 7 + j * 11) % 5 ~= 0 then v = 1 end
    local c = i * w + j
    open[c] = v
    dist[c] = -1
  end
end
local off = {[0] = -1, 1, -w, w}
local start = w + 1
dist[start] = 0
local q, head, tail, total = {[0] = start}, 0, 1, 0
while head < tail do
  local c = q[head]
  head = head + 1
  local dc = dist[c] + 1
  for d = 0, 3 do
    local nb = c + off[d]
    if open[nb] == 1 and dist[nb] < 0 then
      dist[nb] = dc
      q[tail] = nb
      tail = tail + 1
      total = total + dc
    end
  end
end
return total
