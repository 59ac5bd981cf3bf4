/*
 * Writes the animated parts of subtitle titles as FCPXML elements: a blur that clears as a title
 * begins, and a gradient video clip whose box follows the states from KaraokeGradientLayout. Both
 * collect keyframes in lists, which addKeyframes thins to strictly rising times on their way into
 * the XML. Fade lengths come from fadeLength, and keyframe times are offset by 3600 seconds
 * instead of using timeline positions. addFocusBlur appends to the title it is given, while
 * makeKaraokeGradientClip returns a clip that is not yet attached to a parent.
 */
#include "VelmoraCore/TitleAnimation.hpp"

#include <algorithm>
#include <vector>

#include "VelmoraCore/FCPXMLNumber.hpp"
#include "VelmoraCore/FCPXMLParam.hpp"
#include "VelmoraCore/FrameGrid.hpp"
#include "VelmoraCore/KaraokeGradientLayout.hpp"

namespace velmora::TitleAnimation {

using FCPXMLNumber::format;
using platform::XMLDocument;
using platform::XMLElement;

namespace {

// Zero point of the keyframe times: a state half a second into the clip is keyed at 7201/2s.
// makeKaraokeGradientClip writes the same value as the literal "3600s" in the clip's start, so the
// two must change together.
const RationalTime kItemStart(3600, 1);

// A param with the keyframeAnimation already inside it. The inner element is kept as well so that
// keyframes can be added after the param is built, which relies on XMLElement referring to the
// node and not copying it.
struct AnimatedParam {
    XMLElement param;
    XMLElement animation;
};

struct Keyframe {
    RationalTime time;
    std::string value;
};

// A param without key or value, used as the group that holds the X and Y params of position and
// scale.
XMLElement makeNamedParam(XMLDocument& document, std::string_view name)
{
    XMLElement param = document.createElement("param");
    param.setAttribute("name", name);
    return param;
}

AnimatedParam animatedParam(XMLDocument& document, std::string_view name, std::optional<std::string_view> key)
{
    XMLElement param = document.createElement("param");
    param.setAttribute("name", name);
    // Without a key the attribute is left off entirely, as for the blend amount.
    if (key) {
        param.setAttribute("key", *key);
    }
    XMLElement animation = document.createElement("keyframeAnimation");
    param.appendChild(animation);
    return {param, animation};
}

void addKeyframe(XMLDocument& document, XMLElement& animation, const RationalTime& time, std::string_view value)
{
    XMLElement keyframe = document.createElement("keyframe");
    keyframe.setAttribute("time", time.fcpxmlString());
    keyframe.setAttribute("value", value);
    animation.appendChild(keyframe);
}

// Keyframes in order, leaving out any that would not fall strictly after the
// one before.
void addKeyframes(XMLDocument& document, XMLElement& animation, const std::vector<Keyframe>& keyframes)
{
    // Time of the last keyframe written, not the last one seen. For times 0, 2, 1, 3 the 1 is
    // skipped and 3 is compared with 2. On equal times the earlier entry wins.
    std::optional<RationalTime> last;
    for (const Keyframe& keyframe : keyframes) {
        if (last && keyframe.time <= *last) {
            continue;
        }
        addKeyframe(document, animation, keyframe.time, keyframe.value);
        last = keyframe.time;
    }
}

// A fade of `seconds` on the frame grid: at least one frame, at most the
// item's duration.
RationalTime fadeLength(double seconds, const std::optional<RationalTime>& frame, const RationalTime& duration)
{
    // A length that cannot be snapped counts as zero and, when a frame is known, is raised to one
    // frame below.
    RationalTime fade = FrameGrid::snap(seconds, frame).value_or(RationalTime::zero());
    if (fade <= RationalTime::zero() && frame) {
        // Frames longer than twice the fade round it to nothing: one frame then.
        fade = *frame;
    }
    // Keeps the fade's end inside the item: 3/25 s in an item of 2/25 s becomes 2/25 s. The cap
    // comes last, so it also limits the one-frame minimum.
    return std::min(fade, duration);
}

// The box's position and scale, one keyframe per layout state that has a
// time on the grid.
XMLElement makeBoxTransform(XMLDocument& document, const GradientClipInput& input, const std::vector<KaraokeGradientAnimationState>& states)
{
    AnimatedParam x = animatedParam(document, "X", "1");
    AnimatedParam y = animatedParam(document, "Y", "2");
    AnimatedParam scaleX = animatedParam(document, "Scale X", "1");
    AnimatedParam scaleY = animatedParam(document, "Scale Y", "2");
    // Filled in step with the same times, so addKeyframes drops the same entries from all four and
    // position and scale stay matched.
    std::vector<Keyframe> xs, ys, scaleXs, scaleYs;
    for (const KaraokeGradientAnimationState& state : states) {
        // State times count from the clip's beginning. Two states less than a frame apart can land
        // on one frame; the first of them is then the one written.
        std::optional<RationalTime> at = FrameGrid::snap(state.time, input.frame);
        if (!at) {
            continue;
        }
        RationalTime time = kItemStart + *at;
        xs.push_back({time, format(state.x)});
        ys.push_back({time, format(state.y)});
        scaleXs.push_back({time, format(state.scaleX)});
        scaleYs.push_back({time, format(state.scaleY)});
    }
    addKeyframes(document, x.animation, xs);
    addKeyframes(document, y.animation, ys);
    addKeyframes(document, scaleX.animation, scaleXs);
    addKeyframes(document, scaleY.animation, scaleYs);
    XMLElement position = makeNamedParam(document, "position");
    position.appendChild(x.param);
    position.appendChild(y.param);
    XMLElement scale = makeNamedParam(document, "scale");
    scale.appendChild(scaleX.param);
    scale.appendChild(scaleY.param);
    XMLElement transform = document.createElement("adjust-transform");
    transform.appendChild(position);
    transform.appendChild(scale);
    return transform;
}

// Appends the shape mask, the blur and the colour correction to the clip. start is the clip's
// local start time, while entrance and exit are lengths measured from its two ends.
void addGradientEffects(XMLDocument& document, XMLElement& clip, const GradientClipInput& input, const RationalTime& start,
                        const RationalTime& entrance, const RationalTime& exit)
{
    XMLElement mask = document.createElement("filter-video");
    mask.setAttribute("ref", input.shapeMaskID);
    mask.setAttribute("name", "Shape Mask");
    mask.appendChild(FCPXMLParam::make(document, "Curvature", "159", "0.251953"));
    mask.appendChild(FCPXMLParam::make(document, "Feather", "102", "0"));
    // The sequence's width and height go into one value, separated by a blank.
    mask.appendChild(
        FCPXMLParam::make(document, "Input Size", "205", format(input.sequenceSize.width) + " " + format(input.sequenceSize.height)));
    clip.appendChild(mask);

    XMLElement focus = document.createElement("filter-video");
    focus.setAttribute("ref", input.focusID);
    focus.setAttribute("name", "Focus");
    AnimatedParam amount = animatedParam(document, "Amount", "9999/11249/100/11250/2/100");
    // When entrance and exit overlap (short clips) the keyframes that would
    // not move forward in time are left out: the blur clears and, given
    // room, comes back.
    const RationalTime& duration = input.duration;
    // fadeLength already caps exit at the duration; the clamp keeps any longer exit from placing a
    // key before the start.
    RationalTime exitStart = std::max(duration - exit, RationalTime::zero());
    // Blurred, clear, clear, blurred. With a duration of 2 s, an entrance of 1/10 s and an exit of
    // 1/15 s, the keys lie 0, 1/10, 29/15 and 2 s after start. With 3/25, 2/25 and 2/25 s the
    // third would fall at 1/25 s, before the second, and is skipped, leaving 0, 2/25 and 3/25 s.
    addKeyframes(document, amount.animation, {{start, "1"}, {start + entrance, "0"}, {start + exitStart, "0"}, {start + duration, "1"}});
    focus.appendChild(amount.param);
    focus.appendChild(FCPXMLParam::make(document, "Width", "9999/11249/100/1978911431/2/100", "1"));
    focus.appendChild(FCPXMLParam::make(document, "Height", "9999/11249/100/1978911462/2/100", "0.25"));
    focus.appendChild(FCPXMLParam::make(document, "Emphasis", "9999/11249/100/999234268/2/100", "0.5"));
    focus.appendChild(FCPXMLParam::make(document, "Softness", "9999/11249/100/999242278/2/100", "1"));
    clip.appendChild(focus);

    XMLElement color = document.createElement("filter-video");
    color.setAttribute("ref", input.colorCorrectionID);
    color.setAttribute("name", "Color Correction");
    color.appendChild(FCPXMLParam::make(document, "Color Global", "2000", "0.806856 0.749964"));
    clip.appendChild(color);
}

} // namespace

// Appends a Focus filter that animates only the entrance: the amount falls from 0.7641 to 0 within
// the fade, and no later key brings the blur back.
void addFocusBlur(XMLDocument& document, XMLElement& title, std::string_view effectID, const RationalTime& titleDuration,
                  const std::optional<RationalTime>& frame)
{
    const RationalTime fade = fadeLength(0.1, frame, titleDuration);

    XMLElement filter = document.createElement("filter-video");
    filter.setAttribute("ref", effectID);
    filter.setAttribute("name", "Focus");

    AnimatedParam amount = animatedParam(document, "Amount", "9999/11249/100/11250/2/100");
    addKeyframes(document, amount.animation, {{kItemStart, "0.7641"}, {kItemStart + fade, "0"}});
    filter.appendChild(amount.param);
    filter.appendChild(FCPXMLParam::make(document, "Width", "9999/11249/100/1978911431/2/100", "0.5"));
    filter.appendChild(FCPXMLParam::make(document, "Height", "9999/11249/100/1978911462/2/100", "0.25"));
    filter.appendChild(FCPXMLParam::make(document, "Emphasis", "9999/11249/100/999234268/2/100", "0.5"));
    filter.appendChild(FCPXMLParam::make(document, "Softness", "9999/11249/100/999242278/2/100", "0.57862"));
    filter.appendChild(FCPXMLParam::make(document, "Center", "9999/999241909/999241996/3/999241915/2", "0.499479 0.5"));
    title.appendChild(filter);
}

// input.phrase and input.settings are dereferenced, so both must be set. Children are appended in
// the order the FCPXML DTD demands: corners, transform, blend, then filters. A new adjustment has
// to go in at its place in that order.
XMLElement makeKaraokeGradientClip(XMLDocument& document, const GradientClipInput& input)
{
    XMLElement clip = document.createElement("video");
    clip.setAttribute("ref", input.gradientID);
    // One lane above baseLane, so a base of 1 gives "2".
    clip.setAttribute("lane", std::to_string(input.baseLane + 1));
    clip.setAttribute("offset", input.offset.fcpxmlString());
    clip.setAttribute("name", "Karaoke Gradient");
    clip.setAttribute("start", "3600s");
    clip.setAttribute("duration", input.duration.fcpxmlString());

    XMLElement corners = document.createElement("adjust-corners");
    corners.setAttribute("botLeft", "-9.44444 0");
    corners.setAttribute("topRight", "9.44444 0");
    clip.appendChild(corners);

    std::vector<KaraokeGradientAnimationState> states = KaraokeGradientLayout::animationStates(
        *input.phrase, *input.settings, input.sequenceSize.width, input.sequenceSize.height, input.frameSeconds);
    // With no states there is nothing to animate: the clip goes back with its attributes and
    // corners only, without transform, blend or filters.
    if (states.empty()) {
        return clip;
    }
    // Both lengths are fixed here once, so that the blend and the blur share one entrance. With
    // frames of 1/30 s the entrance is three frames and the exit two.
    const RationalTime entrance = fadeLength(0.1, input.frame, input.duration);
    const RationalTime exit = fadeLength(1.0 / 15.0, input.frame, input.duration);

    clip.appendChild(makeBoxTransform(document, input, states));

    XMLElement blend = document.createElement("adjust-blend");
    AnimatedParam amount = animatedParam(document, "amount", std::nullopt);
    // Opacity rises over the entrance and then holds; only the blur marks the exit. If the
    // entrance fills the whole clip, the last key repeats the second one's time and is skipped.
    addKeyframes(document, amount.animation, {{kItemStart, "0"}, {kItemStart + entrance, "1"}, {kItemStart + input.duration, "1"}});
    blend.appendChild(amount.param);
    clip.appendChild(blend);

    addGradientEffects(document, clip, input, kItemStart, entrance, exit);
    return clip;
}

} // namespace velmora::TitleAnimation
