function v = read_lambda(fn, v, name, infAllowed)
% READ_LAMBDA  A weight lambda1 or lambda2: a non-negative real scalar, finite
% unless INFALLOWED (lambda2 = Inf: fully fused layers).
  if nargin < 4
    infAllowed = false;
  end
  if ~isnumeric(v) || ~isreal(v) || ~isscalar(v) || ~(v >= 0) || (~infAllowed && ~isfinite(v))
    if infAllowed
      what = 'a non-negative real scalar (Inf fuses the layers fully)';
    else
      what = 'a finite, non-negative real scalar';
    end
    error([fn ':badLambda'], '%s must be %s; got %s.', name, what, describe(v));
  end
  v = double(v);
end
