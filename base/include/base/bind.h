/*
 * Turns a functor and its leading arguments into a Callback at compile time. FunctorTraits gives
 * the functor's run signature, DropTypeListItem removes as many leading parameters as arguments
 * were bound, and MakeCallbackType makes the Callback type from the rest. BindStateFor chooses
 * each argument's stored type through StorageFor and BoundStorage, and Bind allocates a single
 * BindState, which the returned Callback holds. On each run, BindState unwraps every stored
 * argument and appends the unbound ones; for a method, the first stored argument supplies the
 * object.
 */
#ifndef BASE_BIND_H_
#define BASE_BIND_H_

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/callback.h"
#include "base/ref_counted.h"

// base::Bind(functor, bound...) makes a Callback whose signature is the
// functor's less its leading bound parameters (partial application).
//
// The functor is a function pointer, a method pointer (then the first bound
// argument is the object), a Callback or a lambda. Bound arguments are stored
// by value in the callback:
//   - a raw pointer to a reference-counted object as the method's object is
//     held by a scoped_refptr until the callback is destroyed;
//   - base::Unretained(p) binds p without a reference;
//   - base::Owned(p) deletes p with the callback;
//   - move-only values (std::unique_ptr, directly or through base::Passed) are
//     moved into the call when it runs, and destroyed with the callback when
//     it never runs.

namespace base {

namespace internal {

template <typename T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* p) : ptr_(p) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

template <typename T>
class OwnedWrapper {
 public:
  explicit OwnedWrapper(T* p) : ptr_(p) {}
  // Moving nulls the source, so only the surviving wrapper deletes the pointer; with copying
  // deleted, there is a single owner.
  OwnedWrapper(OwnedWrapper&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  OwnedWrapper(const OwnedWrapper&) = delete;
  OwnedWrapper& operator=(const OwnedWrapper&) = delete;
  ~OwnedWrapper() { delete ptr_; }
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

template <typename T>
class PassedWrapper {
 public:
  explicit PassedWrapper(T&& v) : value_(std::move(v)) {}
  PassedWrapper(PassedWrapper&& other) noexcept : value_(std::move(other.value_)) {}
  // Moves the value out: a Passed argument is handed over by the first run.
  T Take() { return std::move(value_); }
  const T& value() const { return value_; }

 private:
  T value_;
};

template <typename... T>
struct TypeList {};

// Strips N leading types by recursion. For example, N=2 over TypeList<int, char, double> goes to
// N=1 over <char, double>, then N=0 over <double>, giving TypeList<double>. No specialization
// covers N above zero with an empty list.
template <size_t N, typename List>
struct DropTypeListItem;
template <size_t N, typename T, typename... L>
struct DropTypeListItem<N, TypeList<T, L...> > : DropTypeListItem<N - 1, TypeList<L...> > {};
template <typename T, typename... L>
struct DropTypeListItem<0, TypeList<T, L...> > {
  typedef TypeList<T, L...> type;
};
// Both other patterns need at least one type, so without this one, binding every parameter would
// have no match.
template <>
struct DropTypeListItem<0, TypeList<> > {
  typedef TypeList<> type;
};

template <typename Sig>
struct SignatureParts;
template <typename R, typename... A>
struct SignatureParts<R(A...)> {
  typedef R Return;
  typedef TypeList<A...> Params;
  static constexpr size_t kArity = sizeof...(A);
};

template <typename R, typename List>
struct MakeCallbackType;
template <typename R, typename... A>
struct MakeCallbackType<R, TypeList<A...> > {
  typedef Callback<R(A...)> type;
  typedef R RunType(A...);
};

// What kind of functor it is and the signature it is called with. Methods
// count their object as the first parameter.
template <typename F, typename = void>
struct FunctorTraits;

template <typename R, typename... A>
struct FunctorTraits<R (*)(A...)> {
  typedef R RunType(A...);
  static constexpr bool kIsMethod = false;
};
template <typename R, typename... A>
struct FunctorTraits<R (*)(A...) noexcept> {
  typedef R RunType(A...);
  static constexpr bool kIsMethod = false;
};
// The object comes first in RunType as a pointer, so it counts toward kArity and is bound like any
// other argument; const methods take const C*.
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...)> {
  typedef R RunType(C*, A...);
  static constexpr bool kIsMethod = true;
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) const> {
  typedef R RunType(const C*, A...);
  static constexpr bool kIsMethod = true;
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) noexcept> {
  typedef R RunType(C*, A...);
  static constexpr bool kIsMethod = true;
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) const noexcept> {
  typedef R RunType(const C*, A...);
  static constexpr bool kIsMethod = true;
};
// A Callback used as the functor keeps its own signature; FunctorCaller calls it through Run.
template <typename R, typename... A>
struct FunctorTraits<Callback<R(A...)> > {
  typedef R RunType(A...);
  static constexpr bool kIsMethod = false;
};

template <typename M>
struct CallOperatorSignature;
template <typename R, typename C, typename... A>
struct CallOperatorSignature<R (C::*)(A...) const> {
  typedef R RunType(A...);
};
template <typename R, typename C, typename... A>
struct CallOperatorSignature<R (C::*)(A...)> {
  typedef R RunType(A...);
};

// Lambdas and other function objects with one operator().
template <typename F>
struct FunctorTraits<F, std::void_t<decltype(&F::operator())> > {
  typedef typename CallOperatorSignature<decltype(&F::operator())>::RunType RunType;
  static constexpr bool kIsMethod = false;
};

template <typename T, typename = void>
struct IsRefCountedType : std::false_type {};
template <typename T>
struct IsRefCountedType<T, std::void_t<decltype(std::declval<T*>()->AddRef()),
                                       decltype(std::declval<T*>()->Release())> >
    : std::true_type {};

// How a bound argument is stored. The object of a method, when it is a raw
// pointer to a reference-counted class, is held by reference.
template <bool kIsReceiver, typename T>
struct BoundStorage {
  typedef T type;
};
// Used only for argument 0 of a method (see StorageFor). Binding a Foo* where Foo has AddRef and
// Release stores scoped_refptr<Foo>, which keeps Foo alive while the state lives. Other pointers
// stay T*; an UnretainedWrapper is not a pointer, so it is stored as it stands.
template <typename T>
struct BoundStorage<true, T*> {
  typedef typename std::conditional<IsRefCountedType<T>::value, scoped_refptr<T>, T*>::type type;
};

template <typename T>
T* Unwrap(UnretainedWrapper<T>& w) {
  return w.get();
}
template <typename T>
T* Unwrap(OwnedWrapper<T>& w) {
  return w.get();
}
// Takes by value, so every run moves the held value out again.
template <typename T>
T Unwrap(PassedWrapper<T>& w) {
  return w.Take();
}
// Copyable values come back as a const reference, so every run sees the same stored value.
// Move-only values are moved out, which leaves the stored one moved-from after the first run.
template <typename T>
decltype(auto) Unwrap(T& v) {
  if constexpr (std::is_copy_constructible<T>::value)
    return static_cast<const T&>(v);
  else
    return std::move(v);
}

template <typename T>
T* ReceiverPointer(T* p) {
  return p;
}
template <typename T>
T* ReceiverPointer(const scoped_refptr<T>& p) {
  return p.get();
}

// The object a bound reference points to, for a prefetch; null for values.
template <typename T>
const void* Pointee(const T&) {
  return nullptr;
}
template <typename T>
const void* Pointee(const scoped_refptr<T>& p) {
  return p.get();
}
template <typename T>
const void* Pointee(const PassedWrapper<T>& w) {
  return Pointee(w.value());
}

template <typename F>
struct FunctorCaller {
  template <typename... A>
  static decltype(auto) Call(F& f, A&&... args) {
    return f(std::forward<A>(args)...);
  }
};
// Callback has no operator(), so it is called through Run.
template <typename R, typename... P>
struct FunctorCaller<Callback<R(P...)> > {
  template <typename... A>
  static R Call(const Callback<R(P...)>& f, A&&... args) {
    return f.Run(std::forward<A>(args)...);
  }
};

inline void Prefetch(const void* p) {
  // __builtin_prefetch is a GCC/Clang hint; it changes no result.
  if (p) __builtin_prefetch(p);
}

template <typename Functor, bool kIsMethod, typename R, typename Unbound, typename... Bound>
class BindState;

template <typename Functor, bool kIsMethod, typename R, typename... Unbound, typename... Bound>
class BindState<Functor, kIsMethod, R, TypeList<Unbound...>, Bound...>
    : public RunnableState<R(Unbound...)> {
 public:
  template <typename F, typename... B>
  explicit BindState(F&& f, B&&... b)
      : functor_(std::forward<F>(f)), bound_(std::forward<B>(b)...) {}

  R Run(Unbound... args) override {
    return Invoke(std::index_sequence_for<Bound...>(), std::forward<Unbound>(args)...);
  }

  void PrefetchBound() const override {
    std::apply([](const Bound&... bound) { (Prefetch(Pointee(bound)), ...); }, bound_);
  }

 private:
  template <size_t... I>
  R Invoke(std::index_sequence<I...>, Unbound&&... args) {
    // The object is not a call argument, so the index sequence is rebuilt one shorter and shifted
    // by one. For Bind(&Foo::M, foo, 1), Bound has two entries; InvokeMethod gets sequence 0 and
    // passes std::get<1>, the 1.
    if constexpr (kIsMethod)
      return InvokeMethod(std::make_index_sequence<sizeof...(Bound) - 1>(),
                          std::forward<Unbound>(args)...);
    else
      return FunctorCaller<Functor>::Call(functor_, Unwrap(std::get<I>(bound_))...,
                                          std::forward<Unbound>(args)...);
  }

  template <size_t... I>
  R InvokeMethod(std::index_sequence<I...>, Unbound&&... args) {
    // Unwrap yields a scoped_refptr (as a const reference) or a raw pointer from a pointer,
    // Unretained or Owned; ReceiverPointer turns either one into T*.
    auto* object = ReceiverPointer(Unwrap(std::get<0>(bound_)));
    return (object->*functor_)(Unwrap(std::get<I + 1>(bound_))...,
                               std::forward<Unbound>(args)...);
  }

  Functor functor_;
  std::tuple<Bound...> bound_;
};

template <size_t I, bool kIsMethod, typename T>
struct StorageFor {
  // std::decay drops references and cv-qualifiers, so every argument is stored by value; only
  // argument 0 of a method goes through the receiver rule.
  typedef typename BoundStorage<kIsMethod && I == 0, typename std::decay<T>::type>::type type;
};

template <typename Functor, bool kIsMethod, typename R, typename UnboundList, typename Seq,
          typename... Args>
struct BindStateFor;
template <typename Functor, bool kIsMethod, typename R, typename UnboundList, size_t... I,
          typename... Args>
struct BindStateFor<Functor, kIsMethod, R, UnboundList, std::index_sequence<I...>, Args...> {
  typedef BindState<Functor, kIsMethod, R, UnboundList,
                    typename StorageFor<I, kIsMethod, Args>::type...>
      type;
};

}  // namespace internal

template <typename F, typename... Args>
typename internal::MakeCallbackType<
    typename internal::SignatureParts<
        typename internal::FunctorTraits<typename std::decay<F>::type>::RunType>::Return,
    typename internal::DropTypeListItem<
        sizeof...(Args),
        typename internal::SignatureParts<typename internal::FunctorTraits<
            typename std::decay<F>::type>::RunType>::Params>::type>::type
Bind(F&& functor, Args&&... args) {
  typedef typename std::decay<F>::type Functor;
  typedef internal::FunctorTraits<Functor> Traits;
  typedef internal::SignatureParts<typename Traits::RunType> Parts;
  static_assert(sizeof...(Args) <= Parts::kArity, "too many arguments bound");
  static_assert(!Traits::kIsMethod || sizeof...(Args) >= 1, "a method needs its object bound");
  typedef typename internal::DropTypeListItem<sizeof...(Args), typename Parts::Params>::type
      UnboundList;
  typedef typename internal::MakeCallbackType<typename Parts::Return, UnboundList>::type
      CallbackType;
  typedef typename internal::BindStateFor<Functor, Traits::kIsMethod, typename Parts::Return,
                                          UnboundList, std::index_sequence_for<Args...>,
                                          Args...>::type State;
  // The returned Callback holds the new state through its scoped_refptr; its copies share that
  // state.
  return CallbackType(new State(std::forward<F>(functor), std::forward<Args>(args)...));
}

template <typename T>
internal::UnretainedWrapper<T> Unretained(T* p) {
  return internal::UnretainedWrapper<T>(p);
}

template <typename T>
internal::OwnedWrapper<T> Owned(T* p) {
  return internal::OwnedWrapper<T>(p);
}

// Lvalues are excluded here, so this overload takes only rvalues such as Passed(std::move(p)).
template <typename T,
          typename = typename std::enable_if<!std::is_lvalue_reference<T>::value>::type>
internal::PassedWrapper<T> Passed(T&& v) {
  return internal::PassedWrapper<T>(std::move(v));
}
template <typename T>
internal::PassedWrapper<T> Passed(T* v) {
  // Moves out of *v when Passed is called, not when the callback runs; the caller's object is left
  // moved-from.
  return internal::PassedWrapper<T>(std::move(*v));
}

}  // namespace base

#endif  // BASE_BIND_H_
