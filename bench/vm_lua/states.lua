-- bench_vm_general's twin of its state machine (run in-process with n); Lua has no switch, so the
-- states are tested in turn as the switch's cases are.
local n = ...
local acc, state = 0, 0
for i = 0, n - 1 do
  if state == 0 then
    acc = acc + 1
    state = 1
  elseif state == 1 then
    acc = acc + i % 5
    state = 2
  elseif state == 2 then
    if acc % 2 == 0 then state = 3 else state = 0 end
  elseif state == 3 then
    acc = acc - 1
    state = 0
  end
end
return acc * 4 + state
