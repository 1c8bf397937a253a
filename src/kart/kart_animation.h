#pragma once
// The kart's wheels: they spin with the kart's speed, the front pair turns with the smoothed
// steering input, and each wheel's rainbow shows while a timed boost runs. Presentation only:
// nothing the vehicle reads is written here.
//
// Units: angles degrees, radii world units, damping input units per second.
#include "platform/core/reflect.h"

namespace bv::kart {

class ArcadeKart;

class KartAnimation : public Component {
    BV_COMPONENT(KartAnimation)
    static void describe(TypeBuilder<KartAnimation>& t);

    // One animated wheel.
    struct Wheel {
        BV_STRUCT(Wheel)
        static void describe(StructBuilder<Wheel>& s);
        GameObject* wheelTransform = nullptr;  // the wheel's visual object
        Vec3 axleAxis{1, 0, 0};                // spin axis, in the wheel object's local frame
        Vec3 steeringAxis{0, 1, 0};            // steering axis, in world space
        GameObject* rainBow = nullptr;         // switched on and off as a whole

        Vec3 m_NormalizedAxleAxis;
        Vec3 m_NormalizedSteeringAxis;
        Quat m_SteerlessLocalRotation;

        void Setup();
        void SetToDefaultRotation();
        void StoreDefaultRotation();
        void TurnWheel(float rotationAngle);
        void SteerWheel(float rotationAngle);
        void showRainBow(bool on);
    };

    ArcadeKart* kartController = nullptr;
    float steeringAnimationDamping = 10;
    float frontWheelRadius = 0.25f;
    float rearWheelRadius = 0.25f;
    float maxSteeringAngle = 25;
    Wheel frontLeftWheel, frontRightWheel, rearLeftWheel, rearRightWheel;

    float m_InverseFrontWheelRadius = 0;
    float m_InverseRearWheelRadius = 0;
    float m_SmoothedSteeringInput = 0;

    void ShowRainBow();
    void HideRainBow();
    void RotateWheels();

    void onStart() override;
    // Steering smoothing, and the rainbow from the kart's boost list of this step.
    void physicsStep() override;
    void afterUpdate() override { RotateWheels(); }
};

}  // namespace bv::kart
