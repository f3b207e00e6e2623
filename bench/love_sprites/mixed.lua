-- The twin of bench/room_mixed.cpp's scene (love bench/love_sprites mixed N ...): the same three
-- pictures, objects and motion, drawn in the same order. Sprites are made in runs of 16 of one kind:
-- turning, scaled, tinted balls (32x32, origin at the centre), boxes (48x24) drawn at 0.8 alpha with
-- a tint, scale and angle of their own, and round spots (16x16); each drawn with love.graphics.draw
-- (LÖVE batches what shares a texture).

local W, H = 1280, 720

local function picture(w, h, pixel)
    local d = love.image.newImageData(w, h)
    for j = 0, h - 1 do
        for i = 0, w - 1 do
            local r, g, b, a = pixel(i, j)
            d:setPixel(i, j, r / 255, g / 255, b / 255, a / 255)
        end
    end
    return love.graphics.newImage(d)
end

local function images()
    local ball = picture(32, 32, function(i, j)
        local edge = math.min(i, 31 - i, j, 31 - j)
        return 200, i * 8, j * 8, edge >= 4 and 255 or edge * 64
    end)
    local box = picture(48, 24, function(i, j)
        local edge = math.min(i, 47 - i, j, 23 - j)
        return i * 5, 220, j * 10, edge >= 2 and 255 or edge * 120
    end)
    local dot = picture(16, 16, function(i, j)
        local d = math.sqrt((i - 7.5) ^ 2 + (j - 7.5) ^ 2)
        local a = d >= 8 and 0 or (d >= 6 and math.floor((8 - d) * 127) or 255)
        return 255, 255, 255 - j * 12, a
    end)
    return {ball, box, dot}, {16, 24, 8}, {16, 12, 8}
end

local function tint()
    local c = love.math.random(0x808080, 0xFFFFFF)
    return (c % 256) / 255, (math.floor(c / 256) % 256) / 255, math.floor(c / 65536) / 255
end

-- Sets the scene up for n sprites and answers the function drawing one frame.
return function(n)
    local img, ox, oy = images()
    love.math.setRandomSeed(7)
    local kind, x, y, hs, vs, spin, ang, sc, r, g, b, a = {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}
    for k = 1, n do
        local t = math.floor((k - 1) / 16) % 3 + 1
        kind[k] = t
        x[k] = love.math.random() * (W - 32)
        y[k] = love.math.random() * (H - 32)
        hs[k] = love.math.random() * 6 - 3
        vs[k] = love.math.random() * 6 - 3
        spin[k], ang[k], sc[k], a[k] = 0, 0, 1, 1
        r[k], g[k], b[k] = 1, 1, 1
        if t == 1 then
            spin[k] = love.math.random() * 8 - 4
            sc[k] = 0.5 + love.math.random()
            r[k], g[k], b[k] = tint()
        elseif t == 2 then
            spin[k] = love.math.random() * 8 - 4
            ang[k] = love.math.random() * 360
            sc[k] = 0.5 + love.math.random() * 0.75
            r[k], g[k], b[k] = tint()
            a[k] = 0.8
        end
    end

    return function()
        love.graphics.origin()
        love.graphics.clear(0x30 / 255, 0x10 / 255, 0x10 / 255, 1)
        -- The runner's order: every Step event (bounce, move, turn), then every Draw event.
        for k = 1, n do
            local px, py, h, v = x[k], y[k], hs[k], vs[k]
            if (px < 0 and h < 0) or (px > W and h > 0) then h = -h; hs[k] = h end
            if (py < 0 and v < 0) or (py > H and v > 0) then v = -v; vs[k] = v end
            x[k], y[k] = px + h, py + v
            ang[k] = ang[k] + spin[k]
        end
        for k = 1, n do
            local t = kind[k]
            love.graphics.setColor(r[k], g[k], b[k], a[k])
            love.graphics.draw(img[t], x[k], y[k], -math.rad(ang[k]), sc[k], sc[k], ox[t], oy[t])
        end
    end
end
