function [Theta, fit] = read_fit(fn, fit)
% READ_FIT  The estimate of a fit, or of a Theta passed by itself.
%
%   [THETA, FIT] = READ_FIT(FN, FIT): FIT is a fit of FUSED_PRECISION (or
%   path.fit of FUSED_PRECISION_PATH), or its Theta alone: a p-by-p-by-K
%   double stack or a 1-by-K cell of p-by-p sparse matrices. FIT comes back
%   as a struct with at least Theta. Anything else raises FN:badFit.
  if isstruct(fit) && isscalar(fit) && isfield(fit, 'fit') && isfield(fit, 'lambda1Max')
    fit = fit.fit;      % a path: its chosen fit
  end
  if isstruct(fit) && isscalar(fit) && isfield(fit, 'Theta')
    Theta = fit.Theta;
  elseif (isnumeric(fit) && isreal(fit)) || iscell(fit)
    Theta = fit;
    fit = struct('Theta', {Theta});
  else
    error([fn ':badFit'], ['pass a fit returned by fused_precision (or the path''s fit, or its ' ...
           'Theta); got a %s.'], class(fit));
  end
  ok = false;
  if isnumeric(Theta)
    ok = ndims(Theta) <= 3 && size(Theta, 1) == size(Theta, 2) && isfloat(Theta);
  elseif iscell(Theta) && ~isempty(Theta)
    p = size(Theta{1}, 1);
    ok = all(cellfun(@(T) isnumeric(T) && isreal(T) && ismatrix(T) && isequal(size(T), [p p]), Theta(:)));
  end
  if ~ok
    error([fn ':badFit'], ['the fit''s Theta must be a p-by-p-by-K stack or a 1-by-K cell of ' ...
           'p-by-p sparse matrices; got %s.'], describe(Theta));
  end
end
