function v = read_lambda(fn, v, name)
% READ_LAMBDA  A weight lambda1 or lambda2: a finite, non-negative real scalar.
  if ~isnumeric(v) || ~isreal(v) || ~isscalar(v) || ~(v >= 0) || ~isfinite(v)
    error([fn ':badLambda'], '%s must be a finite, non-negative real scalar; got %s.', name, ...
          describe(v));
  end
  v = double(v);
end
