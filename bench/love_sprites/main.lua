-- The twins of the runner's sprite scenes for LÖVE 11.4 (run by bench/love_compare.sh, not by CI):
--   love bench/love_sprites [mixed] N [WARMUP FRAMES]
-- Without "mixed": N moving 32x32 sprites drawn through one SpriteBatch on a 1280x720 window, the
-- twin of bench/room_draw.cpp's and bench/room_bytecode.cpp's scene (same image, same start, same
-- motion). With it: the scene of bench/room_mixed.cpp (mixed.lua).
-- After WARMUP frames (default 15) it times FRAMES frames (default 60), each from one present to the
-- next (the frame's motion, the drawing and the present), prints
--   love n=N frames=FRAMES median_ms=M mean_ms=A
-- and quits.

local W, H, SIZE = 1280, 720, 32

local function spriteImage()
    -- The runner's scene's sprite: a colour ramp with a soft alpha edge four pixels wide.
    local d = love.image.newImageData(SIZE, SIZE)
    for j = 0, SIZE - 1 do
        for i = 0, SIZE - 1 do
            local edge = math.min(i, SIZE - 1 - i, j, SIZE - 1 - j)
            local a = edge >= 4 and 255 or edge * 64
            d:setPixel(i, j, 200 / 255, (i * 8) / 255, (j * 8) / 255, a / 255)
        end
    end
    return love.graphics.newImage(d)
end

-- The moving-sprite scene: sets it up for n sprites and answers the function drawing one frame.
local function sprites(n)
    local image = spriteImage()
    local batch = love.graphics.newSpriteBatch(image, n, "stream")
    -- Random places in the room and speeds in [-3, 3) on both axes, as the runner's scene starts.
    love.math.setRandomSeed(7)
    local x, y, hs, vs = {}, {}, {}, {}
    for k = 1, n do
        x[k] = love.math.random() * (W - SIZE)
        y[k] = love.math.random() * (H - SIZE)
        hs[k] = love.math.random() * 6 - 3
        vs[k] = love.math.random() * 6 - 3
        batch:add(x[k], y[k])
    end
    return function()
        -- The runner's order: the Step event turns a sprite back at the room's edges, then its
        -- speeds move it.
        for k = 1, n do
            local px, py, h, v = x[k], y[k], hs[k], vs[k]
            if (px < 0 and h < 0) or (px > W - SIZE and h > 0) then h = -h; hs[k] = h end
            if (py < 0 and v < 0) or (py > H - SIZE and v > 0) then v = -v; vs[k] = v end
            px, py = px + h, py + v
            x[k], y[k] = px, py
            batch:set(k, px, py)
        end
        love.graphics.origin()
        love.graphics.clear(0x30 / 255, 0x10 / 255, 0x10 / 255, 1)
        love.graphics.draw(batch)
    end
end

function love.run()
    local args = arg or {}
    -- love passes the game's folder first on some builds: take the numbers in order.
    local nums, scene = {}, sprites
    for _, a in ipairs(args) do
        local v = tonumber(a)
        if v then nums[#nums + 1] = v end
        if a == "mixed" then scene = require("mixed") end
    end
    local n = math.floor(nums[1] or 1000)
    local warmup = math.floor(nums[2] or 15)
    local frames = math.floor(nums[3] or 60)

    -- Which rasterizer drew, so that a run on the wrong device shows.
    io.stderr:write(string.format("love renderer: %s %s %s %s\n", love.graphics.getRendererInfo()))
    local frame = scene(n)

    local times = {}
    local last = love.timer.getTime()
    local total = warmup + frames
    local done = 0
    return function()
        love.event.pump()
        for name in love.event.poll() do
            if name == "quit" then return 0 end
        end
        frame()
        love.graphics.present()
        local now = love.timer.getTime()
        done = done + 1
        if done > warmup then times[#times + 1] = (now - last) * 1e3 end
        last = now
        if done >= total then
            local sum = 0
            for _, t in ipairs(times) do sum = sum + t end
            table.sort(times)
            io.write(string.format("love n=%d frames=%d median_ms=%.3f mean_ms=%.3f\n", n, #times,
                times[math.floor(#times / 2) + 1], sum / #times))
            io.stdout:flush()
            return 0
        end
    end
end
