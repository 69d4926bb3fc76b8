// Event service (tev) and the WS-BaseNotification operations (wsnt): pull
// points, push subscriptions and their manager. Filters, topic sets, reference
// parameters and notification messages are literal XML texts: the handlers
// scan the request text themselves and write the replies' texts whole.
//gsoap wsnt schema namespace: http://docs.oasis-open.org/wsn/b-2
//gsoap wsnt schema elementForm: qualified
//gsoap wsnt schema attributeForm: unqualified
//gsoap wstop schema namespace: http://docs.oasis-open.org/wsn/t-1
//gsoap tns1 schema namespace: http://www.onvif.org/ver10/topics
// The camera's own topic namespace (kEvtVendorUri in onvif_event.cpp).
//gsoap tnsqx schema namespace: http://www.pardo-cam.example/onvif/event
//gsoap tev schema elementForm: qualified
//gsoap tev schema attributeForm: unqualified

//gsoap tev1 service name: PullPointSubscriptionBinding
//gsoap tev1 service type: PullPointSubscription
//gsoap tev1 service namespace: http://www.onvif.org/ver10/events/wsdl/PullPointSubscriptionBinding
//gsoap tev1 service protocol: SOAP1.2
//gsoap tev1 service style: document
//gsoap tev1 service encoding: literal
//gsoap tev2 service name: EventBinding
//gsoap tev2 service type: EventPortType
//gsoap tev2 service namespace: http://www.onvif.org/ver10/events/wsdl/EventBinding
//gsoap tev2 service protocol: SOAP1.2
//gsoap tev2 service style: document
//gsoap tev2 service encoding: literal
//gsoap tev3 service name: SubscriptionManagerBinding
//gsoap tev3 service type: SubscriptionManager
//gsoap tev3 service namespace: http://www.onvif.org/ver10/events/wsdl/SubscriptionManagerBinding
//gsoap tev3 service protocol: SOAP1.2
//gsoap tev3 service style: document
//gsoap tev3 service encoding: literal
//gsoap tev4 service name: NotificationProducerBinding
//gsoap tev4 service type: NotificationProducer
//gsoap tev4 service namespace: http://www.onvif.org/ver10/events/wsdl/NotificationProducerBinding
//gsoap tev4 service protocol: SOAP1.2
//gsoap tev4 service style: document
//gsoap tev4 service encoding: literal
//gsoap tev5 service name: NotificationConsumerBinding
//gsoap tev5 service namespace: http://www.onvif.org/ver10/events/wsdl/NotificationConsumerBinding
//gsoap tev5 service protocol: SOAP1.2
//gsoap tev5 service style: document
//gsoap tev5 service encoding: literal
//gsoap tev6 service name: PullPointBinding
//gsoap tev6 service namespace: http://www.onvif.org/ver10/events/wsdl/PullPointBinding
//gsoap tev6 service protocol: SOAP1.2
//gsoap tev6 service style: document
//gsoap tev6 service encoding: literal
//gsoap tev7 service name: CreatePullPointBinding
//gsoap tev7 service namespace: http://www.onvif.org/ver10/events/wsdl/CreatePullPointBinding
//gsoap tev7 service protocol: SOAP1.2
//gsoap tev7 service style: document
//gsoap tev7 service encoding: literal
//gsoap tev8 service name: PausableSubscriptionManagerBinding
//gsoap tev8 service namespace: http://www.onvif.org/ver10/events/wsdl/PausableSubscriptionManagerBinding
//gsoap tev8 service protocol: SOAP1.2
//gsoap tev8 service style: document
//gsoap tev8 service encoding: literal

// Topic names appear only inside texts; these keep both prefixes declared in
// every reply envelope.
typedef std::string tns1__TopicName;
typedef std::string tnsqx__TopicName;

// An endpoint reference: the address and the reference parameters as text.
class wsnt__EndpointReference { public: xsd__anyURI wsa5__Address 1; _XML wsa5__ReferenceParameters 0; };

// ---- pull point (tev1) ----
class _tev__PullMessages { public: std::string *Timeout 0; int MessageLimit 1; };
class _tev__PullMessagesResponse { public: std::string CurrentTime 1; std::string TerminationTime 1; _XML __any; };
int __tev1__PullMessages(_tev__PullMessages *tev__PullMessages, _tev__PullMessagesResponse &tev__PullMessagesResponse);

class _tev__SetSynchronizationPoint { public: };
class _tev__SetSynchronizationPointResponse { public: };
int __tev1__SetSynchronizationPoint(_tev__SetSynchronizationPoint *tev__SetSynchronizationPoint, _tev__SetSynchronizationPointResponse &tev__SetSynchronizationPointResponse);

// ---- event port (tev2) ----
class _tev__CreatePullPointSubscription { public: _XML Filter 0; std::string *InitialTerminationTime 0; _XML SubscriptionPolicy 0; };
class _tev__CreatePullPointSubscriptionResponse { public: wsnt__EndpointReference SubscriptionReference 1; std::string wsnt__CurrentTime 1; std::string wsnt__TerminationTime 1; };
int __tev2__CreatePullPointSubscription(_tev__CreatePullPointSubscription *tev__CreatePullPointSubscription, _tev__CreatePullPointSubscriptionResponse &tev__CreatePullPointSubscriptionResponse);

class _tev__GetEventProperties { public: };
class _tev__GetEventPropertiesResponse { public:
  std::vector<xsd__anyURI> TopicNamespaceLocation 1;
  bool wsnt__FixedTopicSet 1;
  _XML wstop__TopicSet 1;
  std::vector<xsd__anyURI> wsnt__TopicExpressionDialect 1;
  std::vector<xsd__anyURI> MessageContentFilterDialect 1;
  std::vector<xsd__anyURI> MessageContentSchemaLocation 1;
};
int __tev2__GetEventProperties(_tev__GetEventProperties *tev__GetEventProperties, _tev__GetEventPropertiesResponse &tev__GetEventPropertiesResponse);

class tev__Capabilities { public:
  @bool WSSubscriptionPolicySupport 0;
  @bool WSPullPointSupport 0;
  @bool WSPausableSubscriptionManagerInterfaceSupport 0;
};
class _tev__GetServiceCapabilities { public: };
class _tev__GetServiceCapabilitiesResponse { public: tev__Capabilities *Capabilities 1; };
int __tev2__GetServiceCapabilities(_tev__GetServiceCapabilities *tev__GetServiceCapabilities, _tev__GetServiceCapabilitiesResponse &tev__GetServiceCapabilitiesResponse);

// ---- subscription manager (tev3) ----
class _wsnt__Renew { public: std::string *TerminationTime 0; };
class _wsnt__RenewResponse { public: std::string *TerminationTime 0; std::string *CurrentTime 0; };
int __tev3__Renew(_wsnt__Renew *wsnt__Renew, _wsnt__RenewResponse &wsnt__RenewResponse);

class _wsnt__Unsubscribe { public: };
class _wsnt__UnsubscribeResponse { public: };
int __tev3__Unsubscribe(_wsnt__Unsubscribe *wsnt__Unsubscribe, _wsnt__UnsubscribeResponse &wsnt__UnsubscribeResponse);

class _wsnt__PauseSubscription { public: };
class _wsnt__PauseSubscriptionResponse { public: };
int __tev8__PauseSubscription(_wsnt__PauseSubscription *wsnt__PauseSubscription, _wsnt__PauseSubscriptionResponse &wsnt__PauseSubscriptionResponse);
class _wsnt__ResumeSubscription { public: };
class _wsnt__ResumeSubscriptionResponse { public: };
int __tev8__ResumeSubscription(_wsnt__ResumeSubscription *wsnt__ResumeSubscription, _wsnt__ResumeSubscriptionResponse &wsnt__ResumeSubscriptionResponse);

// ---- notification producer (tev4) ----
class _wsnt__Subscribe { public: wsnt__EndpointReference *ConsumerReference 1; _XML Filter 0; std::string *InitialTerminationTime 0; _XML SubscriptionPolicy 0; };
class _wsnt__SubscribeResponse { public: wsnt__EndpointReference SubscriptionReference 1; std::string CurrentTime 1; std::string TerminationTime 1; };
int __tev4__Subscribe(_wsnt__Subscribe *wsnt__Subscribe, _wsnt__SubscribeResponse &wsnt__SubscribeResponse);

class _wsnt__GetCurrentMessage { public: _XML Topic 0; };
class _wsnt__GetCurrentMessageResponse { public: };
int __tev4__GetCurrentMessage(_wsnt__GetCurrentMessage *wsnt__GetCurrentMessage, _wsnt__GetCurrentMessageResponse &wsnt__GetCurrentMessageResponse);

// ---- operations of the other bindings (answered without action) ----
class _wsnt__Notify { public: _XML __any; };
int __tev5__Notify(_wsnt__Notify *wsnt__Notify, void);
class _wsnt__GetMessages { public: _XML __any; };
class _wsnt__GetMessagesResponse { public: };
int __tev6__GetMessages(_wsnt__GetMessages *wsnt__GetMessages, _wsnt__GetMessagesResponse &wsnt__GetMessagesResponse);
class _wsnt__DestroyPullPoint { public: };
class _wsnt__DestroyPullPointResponse { public: };
int __tev6__DestroyPullPoint(_wsnt__DestroyPullPoint *wsnt__DestroyPullPoint, _wsnt__DestroyPullPointResponse &wsnt__DestroyPullPointResponse);
class _wsnt__CreatePullPoint { public: _XML __any; };
class _wsnt__CreatePullPointResponse { public: };
int __tev7__CreatePullPoint(_wsnt__CreatePullPoint *wsnt__CreatePullPoint, _wsnt__CreatePullPointResponse &wsnt__CreatePullPointResponse);
