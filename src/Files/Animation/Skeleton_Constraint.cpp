// Constraints of a pose: inverse kinematics (one bone aimed at a target, or two bones bent so the
// second one's tip reaches it) and transform constraints (bones pulled towards a target bone's
// rotation, position, scale and shear, in world or local space, absolutely or relatively).
#include <algorithm>
#include <cmath>
#include "Files/Animation/Skeleton_Math.h"
#include "Files/Animation/Skeleton_Pose.h"

// ---- Inverse kinematics --------------------------------------------------------------------------

void SkeletonIk_Apply1(SkeletonBone* bone, float targetX, float targetY, bool compress, bool stretch,
                       bool uniform, float alpha) {
    // Brings the target into the parent's space as an offset from the bone, takes that offset's
    // angle, and turns the bone by alpha times the difference from its applied rotation. Only
    // applied values and the world transform are written, through UpdateWorldTransformWith.
    float pa, pb, pc, pd, px, py;
    bone->ParentTransform(&pa, &pb, &pc, &pd, &px, &py);
    // Starts from minus the present angle, so that adding the target's angle below leaves the turn
    // still needed.
    float rotationIK = -bone->ashearX - bone->arotation, tx = 0, ty = 0;
    SkeletonTransformMode mode = bone->data->transformMode;
    // The bone takes no axes from its parent in this mode, so the offset is measured directly in
    // world space.
    if (mode == SkeletonTransformMode::OnlyTranslation) {
        tx = targetX - bone->worldX;
        ty = targetY - bone->worldY;
    } else {
        if (mode == SkeletonTransformMode::NoRotationOrReflection) {
            // Rebuilds the parent's y axis at a right angle to its x axis, without mirroring. With
            // a skeleton scale of 1 the absolute determinant is kept. The angle of the x axis is
            // added to the turn, since the bone does not inherit it.
            float len = pa * pa + pc * pc;
            float s = len > 0 ? std::fabs(pa * pd - pb * pc) / len : 0;
            float sx = bone->skeleton->scaleX,
                  sy = bone->skeleton->scaleY * (Skeleton_IsYDown() ? -1.0f : 1.0f);
            float sa = sx != 0 ? pa / sx : 0, sc = sy != 0 ? pc / sy : 0;
            pb = -sc * s * sx;
            pd = sa * s * sy;
            rotationIK += std::atan2(sc, sa) * kSkRadDeg;
        }
        // Applies the inverse of the parent's matrix. A parent squashed flat has no inverse; tx
        // and ty then stay 0 and atan2 adds no angle.
        float x = targetX - px, y = targetY - py, det = pa * pd - pb * pc;
        if (det != 0) {
            tx = (x * pd - y * pb) / det - bone->ax;
            ty = (y * pa - x * pc) / det - bone->ay;
        }
    }
    rotationIK += std::atan2(ty, tx) * kSkRadDeg;
    // A negative x scale makes the bone point backwards along its axis, which half a turn makes up
    // for.
    if (bone->ascaleX < 0) rotationIK += 180;
    // Wrapping has to come before the mix: turns of 350 and -10 degrees end alike, but half of
    // each does not.
    rotationIK = SkWrapDegrees(rotationIK);
    float sx = bone->ascaleX, sy = bone->ascaleY;
    if (compress || stretch) {
        // In these modes the distance to the target is taken in world units instead of the
        // parent's.
        if (mode == SkeletonTransformMode::NoScale || mode == SkeletonTransformMode::NoScaleOrReflection) {
            tx = targetX - bone->worldX;
            ty = targetY - bone->worldY;
        }
        float b = bone->data->length * sx, dd = std::sqrt(tx * tx + ty * ty);
        // b is the bone's present length and dd the distance to cover. With b = 100, dd = 150 and
        // alpha = 0.5, s is 1.25, halfway to the full stretch of 1.5. The lower limit on b keeps
        // the division from blowing up.
        if ((compress && dd < b) || (stretch && dd > b && b > 0.0001f)) {
            float s = (dd / b - 1) * alpha + 1;
            sx *= s;
            if (uniform) sy *= s;
        }
    }
    bone->UpdateWorldTransformWith(bone->ax, bone->ay, bone->arotation + rotationIK * alpha, sx, sy,
                                   bone->ashearX, bone->ashearY);
}

void SkeletonIk_Apply2(SkeletonBone* parent, SkeletonBone* child, float targetX, float targetY,
                       int32_t bendDirection, bool stretch, bool uniform, float softness, float alpha) {
    // Solves the arm in the space of the parent's own parent: l1 runs from parent to child, l2 is
    // the child's length, and (tx, ty) is the target seen from the parent bone. The result is a1,
    // the parent's angle, and a2, the bend at the child; both are mixed in by alpha at the end.
    float px = parent->ax, py = parent->ay, psx = parent->ascaleX, psy = parent->ascaleY;
    float sx = psx, sy = psy, csx = child->ascaleX;
    float os1, os2, s2;
    // Negative scales are folded away so the solver sees positive lengths. os1 and os2 put back
    // half a turn for a negative x scale, and s2 is -1 when the parent is mirrored. With both
    // parent scales negative, s2 returns to 1, because that is a plain half turn.
    if (psx < 0) {
        psx = -psx;
        os1 = 180;
        s2 = -1;
    } else {
        os1 = 0;
        s2 = 1;
    }
    if (psy < 0) {
        psy = -psy;
        s2 = -s2;
    }
    if (csx < 0) {
        csx = -csx;
        os2 = 180;
    } else {
        os2 = 0;
    }
    float cx = child->ax, cy, cwx, cwy;
    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    bool u = std::fabs(psx - psy) <= 0.0001f;
    // With unequal parent scales or stretching, the child is moved onto the parent's x axis. The
    // zero in cy also reaches the final update, so the child's own y offset is dropped.
    if (!u || stretch) {
        cy = 0;
        cwx = pa * cx + parent->worldX;
        cwy = pc * cx + parent->worldY;
    } else {
        cy = child->ay;
        cwx = pa * cx + pb * cy + parent->worldX;
        cwy = pc * cx + pd * cy + parent->worldY;
    }
    float a, b, c, d, ppx, ppy;
    parent->ParentTransform(&a, &b, &c, &d, &ppx, &ppy);
    float det = a * d - b * c;
    // Without an inverse there is no solution, and both bones stay as they were.
    if (det == 0) return;
    float id = 1 / det;
    float x = cwx - ppx, y = cwy - ppy;
    float dx = (x * d - y * b) * id - px, dy = (y * a - x * c) * id - py;
    float l1 = std::sqrt(dx * dx + dy * dy), l2 = child->data->length * csx, a1, a2;
    if (l1 < 0.0001f || l2 == 0) {
        // No upper arm (or no forearm): the parent alone aims at the target.
        SkeletonIk_Apply1(parent, targetX, targetY, false, stretch, false, alpha);
        child->UpdateWorldTransformWith(cx, cy, 0, child->ascaleX, child->ascaleY, child->ashearX,
                                        child->ashearY);
        return;
    }
    x = targetX - ppx;
    y = targetY - ppy;
    float tx = (x * d - y * b) * id - px, ty = (y * a - x * c) * id - py;
    float dd = tx * tx + ty * ty;
    // Eases the arm as it nears full reach by pulling the target closer. With a reach of 100, a
    // scaled softness of 10 and a target at 100, sd is 10 and p becomes 0.025, so the arm aims at
    // 97.5. From a distance of 110 on, the pulled target sits at exactly 100.
    if (softness != 0) {
        softness *= psx * (csx + 1) * 0.5f;
        float td = std::sqrt(dd), sd = td - l1 - l2 * psx + softness;
        if (sd > 0 && td > 0) {
            float p = std::min(1.0f, sd / (softness * 2)) - 1;
            p = (sd - softness * (1 - p * p)) / td;
            tx -= p * tx;
            ty -= p * ty;
            dd = tx * tx + ty * ty;
        }
    }
    if (u) {
        l2 *= psx;
        // Law of cosines for the bend, where 1 is a straight arm and -1 one folded back. With both
        // lengths 50 and dd = 5000 the cosine is 0, a bend of 90 degrees whose side bendDirection
        // picks.
        float cosine = (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2);
        if (!(cosine >= -1)) { // below -1, or not a number
            cosine = -1;
            a2 = kSkPi * (float)bendDirection;
        } else if (cosine > 1) {
            // The target is out of reach, so the arm goes straight. Stretching then lengthens the
            // parent: with both lengths 50, a distance of 120 and alpha 1, s is 1.2.
            cosine = 1;
            a2 = 0;
            if (stretch) {
                float s = (std::sqrt(dd) / (l1 + l2) - 1) * alpha + 1;
                sx *= s;
                if (uniform) sy *= s;
            }
        } else {
            a2 = std::acos(cosine) * (float)bendDirection;
        }
        // (ra, rb) is the tip with the upper arm laid along x; a1 is the target's angle less the
        // tip's. In the 90 degree case above, the tip is at (50, 50), so a target on the x axis
        // gives -45 degrees.
        float ra = l1 + l2 * cosine, rb = l2 * std::sin(a2);
        a1 = std::atan2(ty * ra - tx * rb, tx * ra + ty * rb);
    } else {
        // Unequal parent scales: the reach of the forearm is an ellipse about the elbow.
        float ea = psx * l2, eb = psy * l2, aa = ea * ea, bb = eb * eb, ta = std::atan2(ty, tx);
        // Intersects that ellipse, centred at (l1, 0), with the circle about the parent that
        // passes through the target. Eliminating y leaves c2 * r * r + c1 * r + k = 0, with r the
        // x of the crossing.
        float k = bb * l1 * l1 + aa * dd - aa * bb, c1 = -2 * bb * l1, c2 = bb - aa;
        float disc = c1 * c1 - 4 * c2 * k;
        bool solved = false;
        if (disc >= 0 && c2 != 0) {
            float q = std::sqrt(disc);
            // q takes the sign of c1 so that the sum below does not cancel; the second root then
            // comes from k / q without losing precision.
            if (c1 < 0) q = -q;
            q = -(c1 + q) * 0.5f;
            float r0 = q / c2, r1 = q != 0 ? k / q : r0;
            float r = std::fabs(r0) < std::fabs(r1) ? r0 : r1;
            // A root beyond the circle's radius would put a negative number under the square root.
            if (r * r <= dd) {
                float yy = std::sqrt(dd - r * r) * (float)bendDirection;
                a1 = ta - std::atan2(yy, r);
                // Dividing by the parent's scales turns the point on the ellipse back into the
                // child's own angle.
                a2 = std::atan2(yy / psy, (r - l1) / psx);
                solved = true;
            }
        }
        if (!solved) {
            // No crossing was found, so the nearest or farthest point of the ellipse stands in.
            // The two ends on the x axis are the first candidates: l1 = 100 and ea = 50 give
            // squared distances of 2500 and 22500.
            float minAngle = kSkPi, minX = l1 - ea, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = l1 + ea, maxDist = maxX * maxX, maxY = 0;
            // Cosine of a further extreme point off the axis. The value 2 fails the range test
            // below, which skips this step for a circle and avoids dividing by zero.
            float cc = aa != bb ? -ea * l1 / (aa - bb) : 2;
            if (cc >= -1 && cc <= 1) {
                cc = std::acos(cc);
                float ex = ea * std::cos(cc) + l1, ey = eb * std::sin(cc), e = ex * ex + ey * ey;
                if (e < minDist) {
                    minAngle = cc;
                    minDist = e;
                    minX = ex;
                    minY = ey;
                }
                if (e > maxDist) {
                    maxAngle = cc;
                    maxDist = e;
                    maxX = ex;
                    maxY = ey;
                }
            }
            // Nearer than the midpoint of the squared distances, the arm folds to its nearest
            // point; otherwise it reaches for its farthest.
            if (dd <= (minDist + maxDist) * 0.5f) {
                a1 = ta - std::atan2(minY * (float)bendDirection, minX);
                a2 = minAngle * (float)bendDirection;
            } else {
                a1 = ta - std::atan2(maxY * (float)bendDirection, maxX);
                a2 = maxAngle * (float)bendDirection;
            }
        }
    }
    // Angle of the child's offset from the parent's x axis. The solver measured along the line to
    // the child, so this angle is taken off the parent and given back to the child.
    float os = std::atan2(cy, cx) * s2;
    float rotation = parent->arotation;
    a1 = SkWrapDegrees((a1 - os) * kSkRadDeg + os1 - rotation);
    // The parent goes first because the child's world transform builds on it. Its applied shear
    // becomes 0.
    parent->UpdateWorldTransformWith(px, py, rotation + a1 * alpha, sx, sy, 0, 0);
    rotation = child->arotation;
    a2 = SkWrapDegrees(((a2 + os) * kSkRadDeg - child->ashearX) * s2 + os2 - rotation);
    child->UpdateWorldTransformWith(cx, cy, rotation + a2 * alpha, child->ascaleX, child->ascaleY,
                                    child->ashearX, child->ashearY);
}

// Resets the values this pose may change; uniform has no copy here and is read from the data by
// Update.
void SkeletonIkConstraint::SetToSetupPose() {
    mix = data->mix;
    softness = data->softness;
    bendDirection = data->bendDirection;
    compress = data->compress;
    stretch = data->stretch;
}

void SkeletonIkConstraint::Update() {
    // A zero mix leaves the bones untouched. Otherwise the target's world position is read as it
    // stands, so the target bone has to be up to date before this runs.
    if (mix == 0) return;
    if (bones.size() == 1)
        SkeletonIk_Apply1(bones[0], target->worldX, target->worldY, compress, stretch, data->uniform, mix);
    else if (bones.size() == 2)
        SkeletonIk_Apply2(bones[0], bones[1], target->worldX, target->worldY, bendDirection, stretch,
                          data->uniform, softness, mix);
}

// ---- Transform constraints -----------------------------------------------------------------------

void SkeletonTransformConstraint::SetToSetupPose() {
    mixRotate = data->mixRotate;
    mixX = data->mixX;
    mixY = data->mixY;
    mixScaleX = data->mixScaleX;
    mixScaleY = data->mixScaleY;
    mixShearY = data->mixShearY;
}

namespace {

// Edits the world matrices directly in the order rotation, position, scale, shear, each step
// working on the matrix the previous one left. Columns (a, c) and (b, d) are the bone's x and y
// axes.
void ApplyWorld(SkeletonTransformConstraint& t, bool relative) {
    const SkeletonTransformConstraintData& d = *t.data;
    const SkeletonBone& tb = *t.target;
    float ta = tb.a, tbb = tb.b, tc = tb.c, td = tb.d;
    // Converts degrees to radians and flips the offsets' sign when the target is mirrored.
    float reflect = ta * td - tbb * tc > 0 ? kSkDegRad : -kSkDegRad;
    float offsetRotation = d.offsetRotation * reflect, offsetShearY = d.offsetShearY * reflect;
    bool translate = t.mixX != 0 || t.mixY != 0;
    for (SkeletonBone* bone : t.bones) {
        if (t.mixRotate != 0) {
            float a = bone->a, b = bone->b, c = bone->c, dd = bone->d;
            // Relative adds the target's whole rotation; absolute turns by the difference. For a
            // bone at 10 degrees, a target at 50 and a mix of 0.5, that ends at 35 and 30 degrees.
            float r = relative ? std::atan2(tc, ta) + offsetRotation
                               : std::atan2(tc, ta) - std::atan2(c, a) + offsetRotation;
            r = SkWrapRadians(r) * t.mixRotate;
            float cosine = std::cos(r), sine = std::sin(r);
            bone->a = cosine * a - sine * c;
            bone->b = cosine * b - sine * dd;
            bone->c = sine * a + cosine * c;
            bone->d = sine * b + cosine * dd;
        }
        if (translate) {
            float tx, ty;
            // The offset is given in the target's own space, so it turns and scales with the
            // target.
            tb.LocalToWorld(d.offsetX, d.offsetY, &tx, &ty);
            if (relative) {
                bone->worldX += tx * t.mixX;
                bone->worldY += ty * t.mixY;
            } else {
                bone->worldX += (tx - bone->worldX) * t.mixX;
                bone->worldY += (ty - bone->worldY) * t.mixY;
            }
        }
        if (t.mixScaleX != 0) {
            float s = std::sqrt(bone->a * bone->a + bone->c * bone->c), ts = std::sqrt(ta * ta + tc * tc);
            // s becomes the factor for the axis. From length 2 towards 3 with a mix of 0.5,
            // absolute gives 1.25, hence 2.5, while relative gives 2, hence 4. An axis of zero
            // length skips the division and stays zero.
            if (relative) {
                s = (ts - 1 + d.offsetScaleX) * t.mixScaleX + 1;
            } else if (s != 0) {
                s = (s + (ts - s + d.offsetScaleX) * t.mixScaleX) / s;
            }
            bone->a *= s;
            bone->c *= s;
        }
        if (t.mixScaleY != 0) {
            float s = std::sqrt(bone->b * bone->b + bone->d * bone->d), ts = std::sqrt(tbb * tbb + td * td);
            if (relative) {
                s = (ts - 1 + d.offsetScaleY) * t.mixScaleY + 1;
            } else if (s != 0) {
                s = (s + (ts - s + d.offsetScaleY) * t.mixScaleY) / s;
            }
            bone->b *= s;
            bone->d *= s;
        }
        // Turns only the y axis and keeps its length. Relative adds the target's departure from a
        // right angle; absolute moves the bone's angle between its axes towards the target's. The
        // x axis is read after the rotation step, so that turn is taken into account.
        if (t.mixShearY > 0) {
            float b = bone->b, dd = bone->d, by = std::atan2(dd, b);
            float r;
            if (relative) {
                r = SkWrapRadians(std::atan2(td, tbb) - std::atan2(tc, ta));
                r = by + (r - kSkPi / 2 + offsetShearY) * t.mixShearY;
            } else {
                r = SkWrapRadians(std::atan2(td, tbb) - std::atan2(tc, ta) -
                                  (by - std::atan2(bone->c, bone->a)));
                r = by + (r + offsetShearY) * t.mixShearY;
            }
            float s = std::sqrt(b * b + dd * dd);
            bone->b = std::cos(r) * s;
            bone->d = std::sin(r) * s;
        }
        // Derives the applied local values from the edited matrix, so that code reading them later
        // agrees with the world transform.
        bone->UpdateAppliedTransform();
    }
}

// Works on applied local values and lets UpdateWorldTransformWith rebuild the matrix, so parents
// do not enter the mix. The bone's x shear passes through unchanged.
void ApplyLocal(SkeletonTransformConstraint& t, bool relative) {
    const SkeletonTransformConstraintData& d = *t.data;
    const SkeletonBone& tb = *t.target;
    for (SkeletonBone* bone : t.bones) {
        float rotation, x, y, scaleX, scaleY, shearY;
        if (relative) {
            rotation = bone->arotation + (tb.arotation + d.offsetRotation) * t.mixRotate;
            x = bone->ax + (tb.ax + d.offsetX) * t.mixX;
            y = bone->ay + (tb.ay + d.offsetY) * t.mixY;
            // Relative scale multiplies: a target scale of 1 with no offset leaves the bone alone
            // whatever the mix.
            scaleX = bone->ascaleX * ((tb.ascaleX - 1 + d.offsetScaleX) * t.mixScaleX + 1);
            scaleY = bone->ascaleY * ((tb.ascaleY - 1 + d.offsetScaleY) * t.mixScaleY + 1);
            shearY = bone->ashearY + (tb.ashearY + d.offsetShearY) * t.mixShearY;
        } else {
            rotation = bone->arotation;
            // Rotation and y shear are angles, so their differences are wrapped before mixing;
            // position and scale blend directly.
            if (t.mixRotate != 0)
                rotation += SkWrapDegrees(tb.arotation - rotation + d.offsetRotation) * t.mixRotate;
            x = bone->ax + (tb.ax - bone->ax + d.offsetX) * t.mixX;
            y = bone->ay + (tb.ay - bone->ay + d.offsetY) * t.mixY;
            scaleX = bone->ascaleX + (tb.ascaleX - bone->ascaleX + d.offsetScaleX) * t.mixScaleX;
            scaleY = bone->ascaleY + (tb.ascaleY - bone->ascaleY + d.offsetScaleY) * t.mixScaleY;
            shearY = bone->ashearY;
            if (t.mixShearY != 0) shearY += SkWrapDegrees(tb.ashearY - shearY + d.offsetShearY) * t.mixShearY;
        }
        bone->UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, bone->ashearX, shearY);
    }
}

} // namespace

void SkeletonTransformConstraint::Update() {
    // With every mix at zero the bones are left alone, which also spares rebuilding their
    // transforms.
    if (mixRotate == 0 && mixX == 0 && mixY == 0 && mixScaleX == 0 && mixScaleY == 0 && mixShearY == 0)
        return;
    if (data->local)
        ApplyLocal(*this, data->relative);
    else
        ApplyWorld(*this, data->relative);
}
